# `vistrelle studio`: the server's sources and the page, built into the tool.
# cpp-httplib: Debian's build of it (header and shared library); a build
# without it has no studio command.
# The Windows cross build compiles the library from its single header, which
# scripts/fetch-httplib.sh takes from Debian's source package.
if(WIN32)
  if(DEFINED ENV{VISTRELLE_CACHE_DIR})
    set(studio_httplib_default $ENV{VISTRELLE_CACHE_DIR}/cpp-httplib)
  else()
    set(studio_httplib_default /var/cache/vistrelle/cpp-httplib)
  endif()
  set(VISTRELLE_HTTPLIB_DIR ${studio_httplib_default} CACHE PATH "Folder of cpp-httplib's single httplib.h")
  if(EXISTS ${VISTRELLE_HTTPLIB_DIR}/httplib.h)
    add_library(studio_httplib INTERFACE)
    target_include_directories(studio_httplib SYSTEM INTERFACE ${VISTRELLE_HTTPLIB_DIR})
    target_link_libraries(studio_httplib INTERFACE ws2_32 bcrypt)
    add_library(PkgConfig::HTTPLIB ALIAS studio_httplib)
    set(HTTPLIB_FOUND TRUE)
  else()
    message(STATUS "No ${VISTRELLE_HTTPLIB_DIR}/httplib.h (scripts/fetch-httplib.sh): vistrelle.exe without studio")
  endif()
else()
  pkg_check_modules(HTTPLIB IMPORTED_TARGET GLOBAL cpp-httplib)  # the benchmark's client too
endif()
set(studio_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB studio_web CONFIGURE_DEPENDS ${studio_dir}/web/*)
list(SORT studio_web)
set(studio_assets ${CMAKE_CURRENT_BINARY_DIR}/studio_web_assets.cpp)
add_custom_command(
  OUTPUT ${studio_assets}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${studio_assets} "-DFILES=${studio_web}" -DBASE=${studio_dir}/web
          -P ${studio_dir}/embed_web.cmake
  DEPENDS ${studio_web} ${studio_dir}/embed_web.cmake
  COMMENT "Embedding the studio's page"
  VERBATIM)
# The tests (other folders) ask whether the tool has the command.
if(HTTPLIB_FOUND)
  set(VISTRELLE_STUDIO ON CACHE INTERNAL "vistrelle has the studio command")
else()
  set(VISTRELLE_STUDIO OFF CACHE INTERNAL "vistrelle has the studio command")
endif()
if(HTTPLIB_FOUND)
  target_sources(vistrelle_tool PRIVATE
    ${studio_dir}/cmd_studio.cpp
    ${studio_dir}/studio_session.cpp
    ${studio_dir}/child_process.cpp
    ${studio_assets})
  target_link_libraries(vistrelle_tool PUBLIC PkgConfig::HTTPLIB)
  target_compile_definitions(vistrelle_tool PRIVATE VISTRELLE_HAVE_STUDIO=1)
endif()
