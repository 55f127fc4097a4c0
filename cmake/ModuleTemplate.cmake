# The clip module templates: the module's code (DllTemplate/DllMain.cpp)
# linked once per platform around an empty resource section. `vistrelle build`
# and add_clip_module() stamp clips into copies of them.
#
#   module_template_linux    <bin>/vistrelle-module-linux-x86_64.so (Linux builds)
#   module_template_windows  <bin>/vistrelle-module-windows-x86_64.dll (cross builds, and
#                            native builds wherever mingw-w64 is installed)
#
# The Windows template imports only Morvane.dll and links no C runtime, so an
# import library made from morvane.h's export list is all it needs: no
# cross-built library and no Windows build of the converter.
set(VISTRELLE_DLLTEMPLATE_DIR ${CMAKE_CURRENT_LIST_DIR}/../DllTemplate)
set(VISTRELLE_MODULE_EXPORTS_MAP ${CMAKE_BINARY_DIR}/generated/exports.map)
configure_file(${VISTRELLE_DLLTEMPLATE_DIR}/exports.map.in ${VISTRELLE_MODULE_EXPORTS_MAP} @ONLY)
# Room for the longest clip name (251 bytes) and ".so" in the SONAME.
set(VISTRELLE_TEMPLATE_SONAME_PREFIX "vistrelle-module-template")
string(LENGTH "${VISTRELLE_TEMPLATE_SONAME_PREFIX}" prefix_length)
math(EXPR pad_length "251 + 3 - ${prefix_length}")
string(REPEAT "." ${pad_length} pad)
set(VISTRELLE_TEMPLATE_SONAME "${VISTRELLE_TEMPLATE_SONAME_PREFIX}${pad}")
unset(pad)

function(vistrelle_linux_module_template target)
  add_library(${target} SHARED ${VISTRELLE_DLLTEMPLATE_DIR}/DllMain.cpp
                               ${VISTRELLE_DLLTEMPLATE_DIR}/template_resources.S)
  target_include_directories(${target} PRIVATE ${VISTRELLE_DLLTEMPLATE_DIR})
  target_link_libraries(${target} PRIVATE Morvane vistrelle_warnings)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME vistrelle-module-linux-x86_64 PREFIX "" SUFFIX ".so" NO_SONAME ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    # Stamped modules find the converter beside themselves, wherever they are built.
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${VISTRELLE_MODULE_EXPORTS_MAP}"
    "-Wl,-soname,${VISTRELLE_TEMPLATE_SONAME}"
    "-Wl,-T,${VISTRELLE_DLLTEMPLATE_DIR}/module-linux.ld"
    # A build id would describe the template, not the stamped module.
    -Wl,--build-id=none
    -s)
  # clang leaves a sanitizer's runtime to the executable, so a sanitized
  # module has undefined references by design.
  if(NOT VISTRELLE_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
               ${VISTRELLE_MODULE_EXPORTS_MAP} ${VISTRELLE_DLLTEMPLATE_DIR}/module-linux.ld)
endfunction()

# The mingw-w64 tools: the cross build's own, else the system's (-posix
# first, which is what the cross build uses, so both builds give the same bytes).
function(vistrelle_find_mingw_tools found)
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(cxx ${CMAKE_CXX_COMPILER})
  else()
    find_program(VISTRELLE_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
    set(cxx ${VISTRELLE_MINGW_CXX})
  endif()
  find_program(VISTRELLE_MINGW_WINDRES NAMES x86_64-w64-mingw32-windres)
  find_program(VISTRELLE_MINGW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool)
  if(cxx AND VISTRELLE_MINGW_WINDRES AND VISTRELLE_MINGW_DLLTOOL)
    set(VISTRELLE_MINGW_TEMPLATE_CXX ${cxx} PARENT_SCOPE)
    set(${found} TRUE PARENT_SCOPE)
  else()
    set(${found} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(vistrelle_windows_module_template target output)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir)
  set(src ${VISTRELLE_DLLTEMPLATE_DIR})
  # The converter's exports as morvane.h declares them.
  set(header ${PROJECT_SOURCE_DIR}/converter/include/morvane/morvane.h)
  file(STRINGS ${header} declarations REGEX "^MORVANE_API ")
  set(def "LIBRARY Morvane.dll\nEXPORTS\n")
  foreach(line IN LISTS declarations)
    if(line MATCHES "(Morvane[A-Za-z0-9_]+)\\(")
      string(APPEND def "  ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${gen}/morvane-imports.def CONTENT "${def}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  configure_file(${src}/template_version.rc.in ${gen}/template_version.rc @ONLY)

  set(cxx ${VISTRELLE_MINGW_TEMPLATE_CXX})
  set(flags -O2 -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)
  if(VISTRELLE_WERROR)
    list(APPEND flags -Werror)
  endif()
  set(link_flags -shared -nostdlib -Wl,--image-base=${VISTRELLE_MODULE_IMAGE_BASE}
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware -Wl,--no-seh -Wl,--disable-high-entropy-va
    -Wl,--exclude-all-symbols -Wl,--strip-all -Wl,--no-insert-timestamp
    # No entry routine: the module needs no initialisation.
    -Wl,-e,0
    -Wl,-T,${src}/module-windows.ld)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND ${VISTRELLE_MINGW_DLLTOOL} -d ${gen}/morvane-imports.def -l ${gen}/libMorvane-imports.a -D Morvane.dll
    COMMAND ${cxx} ${flags} -I${src} -I${PROJECT_SOURCE_DIR}/converter/include -I${VISTRELLE_GENERATED_INCLUDE_DIR}
            -c ${src}/DllMain.cpp
            -o ${gen}/DllMain.obj
    COMMAND ${cxx} -c ${src}/template_resources.S -o ${gen}/template_resources.obj
    COMMAND ${VISTRELLE_MINGW_WINDRES} -c 65001 -l 0 ${gen}/template_version.rc -o ${gen}/template_version.obj
    COMMAND ${cxx} ${link_flags} -o ${output} ${gen}/DllMain.obj ${gen}/template_resources.obj
            ${gen}/template_version.obj ${src}/exports.def ${gen}/libMorvane-imports.a
    DEPENDS ${src}/DllMain.cpp ${src}/DllMain.hpp ${src}/template_resources.S ${gen}/template_version.rc
            ${src}/exports.def ${src}/module-windows.ld ${gen}/morvane-imports.def ${header}
            ${VISTRELLE_GENERATED_INCLUDE_DIR}/morvane/morvane_identity.h
    COMMENT "Linking the Windows module template"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
