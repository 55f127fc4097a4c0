# `vistrelle studio`: the server's sources and the page, built into the tool.
# cpp-httplib: Debian's build of it (header and shared library); a build
# without it has no studio command.
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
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
if(HTTPLIB_FOUND)
  target_sources(vistrelle PRIVATE
    ${studio_dir}/cmd_studio.cpp
    ${studio_dir}/studio_session.cpp
    ${studio_dir}/child_process.cpp
    ${studio_assets})
  target_include_directories(vistrelle PRIVATE ${studio_dir})
  target_link_libraries(vistrelle PRIVATE PkgConfig::HTTPLIB)
  target_compile_definitions(vistrelle PRIVATE VISTRELLE_HAVE_STUDIO=1)
  if(WIN32)
    target_link_libraries(vistrelle PRIVATE ws2_32 bcrypt)
  endif()
endif()
