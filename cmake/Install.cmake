# What `cmake --install` puts in place, in three components that are also the
# Debian packages: runtime (libMorvane), dev (headers, pkg-config, the CMake
# package) and tool (vistrelle, its module templates, man pages, completion).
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

# Relative to the .pc file, so an unpacked or moved prefix works as well.
file(RELATIVE_PATH VISTRELLE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VISTRELLE_PC_TO_PREFIX "${VISTRELLE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/morvane.pc.in ${PROJECT_BINARY_DIR}/morvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/morvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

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
endif()
