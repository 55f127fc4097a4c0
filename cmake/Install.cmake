# What `cmake --install` puts in place, in three components that are also the
# Debian packages: runtime (libMorvane), dev (headers, pkg-config, the CMake
# package) and tool (vistrelle, its module templates, man pages, completion,
# the README, the reference and the examples). What only the Debian packages
# carry is in Packaging.cmake.
include(CMakePackageConfigHelpers)

# lib/cmake, not the multiarch library folder: a project without languages
# (one that only stamps clip modules) has no library architecture to search.
set(VISTRELLE_CMAKE_PACKAGE_DIR lib/cmake/Vistrelle CACHE STRING
    "Where the Vistrelle CMake package is installed, relative to the prefix")
mark_as_advanced(VISTRELLE_CMAKE_PACKAGE_DIR)

# Debian ships shared libraries without the executable bit.
set(vistrelle_shlib_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(WIN32)
  set(vistrelle_shlib_permissions ${vistrelle_shlib_permissions} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
endif()

install(TARGETS Morvane EXPORT MorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
          PERMISSIONS ${vistrelle_shlib_permissions}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/converter/include/morvane
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# morvane.h includes the identity constants generated at configure time.
install(FILES ${VISTRELLE_GENERATED_INCLUDE_DIR}/morvane/morvane_identity.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvane COMPONENT dev)
install(EXPORT MorvaneTargets NAMESPACE Morvane:: DESTINATION ${VISTRELLE_CMAKE_PACKAGE_DIR} COMPONENT dev)

# morvane.pc names the prefix it is installed into (given at install time, as
# `cmake --install --prefix` does), so pkg-config prints plain paths. The
# Windows kit is unpacked anywhere: its prefix is relative to the .pc file.
if(WIN32)
  file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(VISTRELLE_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/morvane.pc.in ${PROJECT_BINARY_DIR}/morvane.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/morvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
else()
  set(VISTRELLE_PC_PREFIX "@VISTRELLE_PC_PREFIX@")  # filled in by the install step
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/morvane.pc.in ${PROJECT_BINARY_DIR}/morvane.pc.in @ONLY)
  install(CODE "set(vistrelle_pc_in [[${PROJECT_BINARY_DIR}/morvane.pc.in]])
    set(vistrelle_pc_dir [[${CMAKE_INSTALL_LIBDIR}/pkgconfig]])" COMPONENT dev)
  install(CODE [[
    file(READ "${vistrelle_pc_in}" pc)
    get_filename_component(VISTRELLE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
    string(CONFIGURE "${pc}" pc @ONLY)
    get_filename_component(out "${vistrelle_pc_in}" DIRECTORY)
    file(WRITE "${out}/install/morvane.pc" "${pc}")
    file(INSTALL "${out}/install/morvane.pc" DESTINATION "${CMAKE_INSTALL_PREFIX}/${vistrelle_pc_dir}")]]
    COMPONENT dev)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/VistrelleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VistrelleConfig.cmake INSTALL_DESTINATION ${VISTRELLE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VistrelleConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/VistrelleClipModule.cmake
  ${PROJECT_BINARY_DIR}/package/VistrelleClipModule.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/VistrelleConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VistrelleConfigVersion.cmake
              ${PROJECT_BINARY_DIR}/package/VistrelleClipModule.cmake
        DESTINATION ${VISTRELLE_CMAKE_PACKAGE_DIR} COMPONENT dev)

if(TARGET vistrelle)
  install(TARGETS vistrelle EXPORT VistrelleToolTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  # `vistrelle build` looks for its templates in <bin>/../lib/vistrelle/templates:
  # machine code, so not under share/ (Debian keeps share/ architecture-independent).
  set(templates)
  if(TARGET module_template_linux)
    list(APPEND templates $<TARGET_FILE:module_template_linux>)
  endif()
  get_property(windows_template GLOBAL PROPERTY VISTRELLE_WINDOWS_MODULE_TEMPLATE)
  if(windows_template)
    list(APPEND templates ${windows_template})
  endif()
  # A cross build links no Linux template: the kit ships the native build's,
  # so that `--target linux` works from Windows too.
  if(WIN32)
    set(VISTRELLE_LINUX_MODULE_TEMPLATE "" CACHE FILEPATH
        "The Linux module template the Windows kit ships (empty: the one beside VISTRELLE_HOST_PACKER)")
    set(linux_template "${VISTRELLE_LINUX_MODULE_TEMPLATE}")
    if(NOT linux_template AND VISTRELLE_HOST_PACKER)
      get_filename_component(native_bin "${VISTRELLE_HOST_PACKER}" DIRECTORY)
      set(linux_template ${native_bin}/vistrelle-module-linux-x86_64.so)
    endif()
    if(EXISTS "${linux_template}")
      list(APPEND templates ${linux_template})
    else()
      message(WARNING "No Linux module template at '${linux_template}': the Windows kit's "
                      "vistrelle build --target linux will need --template")
    endif()
  endif()
  # On Windows beside vistrelle.exe, where it looks first.
  if(WIN32)
    set(template_dir ${CMAKE_INSTALL_BINDIR})
  else()
    set(template_dir lib/vistrelle/templates)
  endif()
  install(FILES ${templates} DESTINATION ${template_dir} COMPONENT tool)
  install(EXPORT VistrelleToolTargets NAMESPACE Vistrelle:: DESTINATION ${VISTRELLE_CMAKE_PACKAGE_DIR}
          COMPONENT tool)
  include(${CMAKE_CURRENT_LIST_DIR}/ToolDocs.cmake)

  # The README, the reference, the report schema and the examples, laid out as
  # in the sources so that their links hold: at the root of the Windows kit,
  # in the system's doc folder elsewhere.
  if(WIN32)
    set(VISTRELLE_DOC_DIR .)
    # Opens a command prompt with the tool on PATH (the installer's Start-menu entry).
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/windows/vistrelle-prompt.cmd
            DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  else()
    set(VISTRELLE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vistrelle)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VISTRELLE_DOC_DIR} COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/reference.md ${PROJECT_SOURCE_DIR}/docs/report.schema.json
          DESTINATION ${VISTRELLE_DOC_DIR}/docs COMPONENT tool)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${VISTRELLE_DOC_DIR} COMPONENT tool)
endif()
