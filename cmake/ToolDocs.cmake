# Man pages for vistrelle and each of its commands, and its bash completion,
# made at build time from the help the built tool prints (tools/docs/help_docs.py).
# A cross build cannot run its tool, so it ships neither.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(docs ${PROJECT_BINARY_DIR}/docs)
set(docs_stamp ${docs}/help_docs.stamp)
add_custom_command(OUTPUT ${docs_stamp}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/docs/help_docs.py $<TARGET_FILE:vistrelle>
          ${PROJECT_VERSION} ${docs}/man1 ${docs}/vistrelle.bash
  COMMAND ${CMAKE_COMMAND} -E touch ${docs_stamp}
  DEPENDS vistrelle ${PROJECT_SOURCE_DIR}/tools/docs/help_docs.py
  COMMENT "Man pages and bash completion from vistrelle's help"
  VERBATIM)
add_custom_target(vistrelle_docs ALL DEPENDS ${docs_stamp})
install(DIRECTORY ${docs}/man1 DESTINATION ${CMAKE_INSTALL_MANDIR} COMPONENT tool)
install(FILES ${docs}/vistrelle.bash RENAME vistrelle
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)

# morvane(3), written by hand for host developers, compressed as the pages above.
configure_file(${PROJECT_SOURCE_DIR}/docs/man/morvane.3 ${docs}/morvane.3 @ONLY)
add_custom_command(OUTPUT ${docs}/man3/morvane.3.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${docs}/man3
  COMMAND Python3::Interpreter -c
          "import gzip,sys; d=open(sys.argv[1],'rb').read(); f=open(sys.argv[2],'wb'); g=gzip.GzipFile(filename='',mode='wb',fileobj=f,mtime=0,compresslevel=9); g.write(d); g.close(); f.close()"
          ${docs}/morvane.3 ${docs}/man3/morvane.3.gz
  DEPENDS ${docs}/morvane.3
  COMMENT "morvane(3)"
  VERBATIM)
add_custom_target(morvane_man ALL DEPENDS ${docs}/man3/morvane.3.gz)
install(FILES ${docs}/man3/morvane.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
