# The Windows kit, a ZIP from the cross build: Morvane.dll and its import
# library, the headers, vistrelle.exe and its module template, and a README.
# Everything in one archive, laid out as `cmake --install` lays it out.
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_FILE_NAME vistrelle-${PROJECT_VERSION}-windows-x86_64)
# Debug information stays in the build tree; the kit ships stripped images.
set(CPACK_STRIP_FILES ON)
# Morvane's exports for MSVC: lib /def:lib\Morvane.def /machine:x64 /out:Morvane.lib
install(FILES ${PROJECT_SOURCE_DIR}/converter/morvane.def RENAME Morvane.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/windows-kit-README.txt RENAME README.txt
        DESTINATION . COMPONENT tool)
