# CPack: Debian packages from the native build (one per install component),
# a ZIP kit from the Windows cross build.
set(CPACK_PACKAGE_NAME vistrelle)
set(CPACK_PACKAGE_VENDOR "Vistrelle authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sprite-clip modules: the converter library and the vistrelle tool")
set(CPACK_PACKAGE_CONTACT "Vistrelle maintainers <maintainers@vistrelle.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsKit.cmake)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(VISTRELLE_DEB_RUNTIME libmorvane${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VISTRELLE_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The linker cache is refreshed through dpkg's ldconfig trigger. CPack would
# call ldconfig from maintainer scripts of its own unless the package has some.
set(debian_control ${PROJECT_BINARY_DIR}/package/debian-runtime)
foreach(name triggers postinst postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/debian/libmorvane.${name} ${debian_control}/${name} COPYONLY)
  list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_control}/${name})
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "converter library for sprite-clip modules
 Morvane decodes the clip a sprite-clip module carries (an LZMA-alone
 package around an object graph of PNG frames) into an image set that hosts
 read and whose frames they decode. Clip modules link against it.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmorvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION "converter library for sprite-clip modules (development files)
 The C header morvane/morvane.h, the C++ wrappers morvane/morvane.hpp and the
 C++ module loader morvane/module.hpp,
 pkg-config's morvane.pc and the CMake package Vistrelle (Morvane::Morvane and
 add_clip_module, which makes clip modules with the vistrelle tool).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vistrelle)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
# dpkg-shlibdeps computes the rest from the binaries; Morvane is built here.
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "make, check and play sprite-clip modules
 vistrelle packs PNG frames into a clip, stamps clip modules for Linux and
 Windows from its templates without a compiler, and inspects, extracts,
 previews and loads clip modules.")

install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/debian/vistrelle.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vistrelle COMPONENT tool)

# Debian's documentation files for each package.
set(debian_dir ${CMAKE_CURRENT_LIST_DIR}/package/debian)
set(changelog ${PROJECT_BINARY_DIR}/package/changelog.gz)
file(READ ${debian_dir}/changelog changelog_text)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/changelog CONTENT "${changelog_text}")
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/package/changelog > ${changelog}
  DEPENDS ${debian_dir}/changelog
  VERBATIM)
add_custom_target(vistrelle_changelog ALL DEPENDS ${changelog})
foreach(pair "runtime;${VISTRELLE_DEB_RUNTIME}" "dev;libmorvane-dev" "tool;vistrelle")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${debian_dir}/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

include(CPack)
