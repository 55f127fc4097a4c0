# CPack: Debian packages from the native build (one per install component),
# a ZIP kit from the Windows cross build.
set(CPACK_PACKAGE_NAME vistrelle)
set(CPACK_PACKAGE_VENDOR "Vistrelle authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vistrelle maintainers <maintainers@vistrelle.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sprite-clip modules: the converter library and the vistrelle tool")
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

# morvane.pc is written at install time with the prefix installed into,
# which DESTDIR keeps /usr here.
set(CPACK_SET_DESTDIR ON)

# Each package has a summary and a description of its own: a summary line,
# then the description's lines, which CPack indents (unindented here: it
# indents a line that already starts with a space once more). The DEB branch
# sets no CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put above each.
set(VISTRELLE_DEB_RUNTIME libmorvane${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VISTRELLE_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "library that reads the clips of sprite-clip modules
Morvane decodes the clip a sprite-clip module carries (an LZMA-alone
package around an object graph of PNG frames) into an image set that hosts
read, and decodes its frames. Clip modules link against it, and hosts use it
to read what a module hands them.")
# The linker cache is refreshed through dpkg's ldconfig trigger alone. CPack
# adds maintainer scripts that call ldconfig to a package with a shared
# library; a package with a postrm stays in dpkg's "rc" state after removal, so
# the runtime package is made again without them once CPack has made it.
set(debian_control ${PROJECT_BINARY_DIR}/package/debian-runtime)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/debian/libmorvane.triggers ${debian_control}/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_control}/triggers)
# The symbols file (scripts/check-abi.sh keeps it): packages built against
# libmorvane1 depend on the version that added the newest function they use.
configure_file(${PROJECT_SOURCE_DIR}/converter/abi/libmorvane1.symbols ${debian_control}/symbols COPYONLY)
list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_control}/symbols)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(VISTRELLE_DEB_NO_SCRIPTS "${VISTRELLE_DEB_RUNTIME}_")
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/debian/drop-maintainer-scripts.cmake.in
  ${PROJECT_BINARY_DIR}/package/drop-maintainer-scripts.cmake @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/package/drop-maintainer-scripts.cmake)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmorvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files for Morvane, the sprite-clip converter library
What a host or a clip module is built with: the C header morvane/morvane.h,
the C++ wrappers morvane/morvane.hpp and the C++ module loader
morvane/module.hpp, pkg-config's morvane.pc, and the CMake package
Vistrelle (Morvane::Morvane, and add_clip_module, which makes clip modules
with the vistrelle tool).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vistrelle)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
# dpkg-shlibdeps computes the rest from the binaries; Morvane is built here.
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
# The package's completion script is loaded by bash-completion.
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "tool to make, check and play sprite-clip modules
vistrelle packs PNG frames, animated GIF, APNG and WebP files and sprite
sheets into a clip, and stamps clip modules for Linux and for Windows from
the module templates it ships, without a compiler. It inspects, extracts,
previews and loads clip modules. The README, the reference and the examples
are in /usr/share/doc/vistrelle.")

# What only the Debian packages carry, never a plain `cmake --install`:
# lintian's overrides and each package's copyright and changelog. CPack
# installs component by component, which takes EXCLUDE_FROM_ALL files in.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/debian/vistrelle.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vistrelle COMPONENT tool EXCLUDE_FROM_ALL)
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
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
