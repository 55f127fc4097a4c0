# add_clip_module(<target> NAME <clip name> FRAMES <png>... [SETTINGS <clip.json>]
#                 [DELAY <n>...] [COMPANY <text>] [COPYRIGHT <text>] [OUTPUT_DIRECTORY <dir>])
#
# Packs the frames into a package and a resource section with the project's
# packer at build time, then links a clip module named "<clip name>" plus the
# platform's suffix (.so / .dll) against the converter library. COMPANY and
# COPYRIGHT, for the Windows version block, override the settings file's.
#
# add_clip_module_from_resources(<target> NAME <module name> RESOURCES <section file>
#                                [SETTINGS <clip.json>] [COMPANY <text>] [COPYRIGHT <text>]
#                                [OUTPUT_DIRECTORY <dir>])
#
# Links a module around a resource section that is already there (or that a
# custom command of the caller's produces), e.g. a test's damaged section.
set(VISTRELLE_DLLTEMPLATE_DIR ${CMAKE_CURRENT_LIST_DIR}/../DllTemplate)
set(VISTRELLE_MODULE_EXPORTS_MAP ${CMAKE_BINARY_DIR}/generated/exports.map)
configure_file(${VISTRELLE_DLLTEMPLATE_DIR}/exports.map.in ${VISTRELLE_MODULE_EXPORTS_MAP} @ONLY)
set(VISTRELLE_HOST_PACKER "" CACHE FILEPATH
    "A vistrelle executable that runs on the build machine (needed when cross-compiling)")

function(vistrelle_packer_command out)
  if(VISTRELLE_HOST_PACKER)
    set(${out} "${VISTRELLE_HOST_PACKER}" PARENT_SCOPE)
  elseif(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "Cross-compiling clip modules needs VISTRELLE_HOST_PACKER: a native vistrelle build")
  else()
    set(${out} "$<TARGET_FILE:vistrelle>" PARENT_SCOPE)
  endif()
endfunction()

function(add_clip_module target)
  cmake_parse_arguments(ARG "" "NAME;SETTINGS;COMPANY;COPYRIGHT;OUTPUT_DIRECTORY" "FRAMES;DELAY" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "add_clip_module(${target}): NAME is required")
  endif()
  if(NOT ARG_FRAMES)
    message(FATAL_ERROR "add_clip_module(${target}): FRAMES is required")
  endif()
  vistrelle_packer_command(packer)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}.clip)
  set(package ${gen}/package.lzma)
  set(resources ${gen}/resources.bin)
  set(args pack --quiet --force --name "${ARG_NAME}" --output "${package}" --resources "${resources}")
  set(deps ${ARG_FRAMES})
  if(ARG_SETTINGS)
    list(APPEND args --settings "${ARG_SETTINGS}")
    list(APPEND deps "${ARG_SETTINGS}")
  endif()
  foreach(d IN LISTS ARG_DELAY)
    list(APPEND args --delay ${d})
  endforeach()
  if(NOT VISTRELLE_HOST_PACKER AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND deps vistrelle)
  endif()
  add_custom_command(OUTPUT ${package} ${resources}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND ${packer} ${args} ${ARG_FRAMES}
    DEPENDS ${deps}
    COMMENT "Packing clip ${ARG_NAME}"
    VERBATIM)
  set(pass)
  foreach(opt SETTINGS COMPANY COPYRIGHT OUTPUT_DIRECTORY)
    if(ARG_${opt})
      list(APPEND pass ${opt} "${ARG_${opt}}")
    endif()
  endforeach()
  add_clip_module_from_resources(${target} NAME "${ARG_NAME}" RESOURCES "${resources}" ${pass})
  set_target_properties(${target} PROPERTIES CLIP_PACKAGE "${package}")
endfunction()

function(add_clip_module_from_resources target)
  cmake_parse_arguments(ARG "" "NAME;RESOURCES;SETTINGS;COMPANY;COPYRIGHT;OUTPUT_DIRECTORY" "" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_RESOURCES)
    message(FATAL_ERROR "add_clip_module_from_resources(${target}): NAME and RESOURCES are required")
  endif()
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}.clip)
  set(CLIP_RESOURCE_FILE ${ARG_RESOURCES})
  configure_file(${VISTRELLE_DLLTEMPLATE_DIR}/resources.S.in ${gen}/resources.S @ONLY)
  set_source_files_properties(${gen}/resources.S PROPERTIES OBJECT_DEPENDS ${ARG_RESOURCES})

  add_library(${target} SHARED ${VISTRELLE_DLLTEMPLATE_DIR}/DllMain.cpp ${gen}/resources.S)
  target_include_directories(${target} PRIVATE ${VISTRELLE_DLLTEMPLATE_DIR})
  target_link_libraries(${target} PRIVATE Morvane vistrelle_warnings)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${ARG_NAME}" PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    CLIP_NAME "${ARG_NAME}" CLIP_RESOURCES "${ARG_RESOURCES}")
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
                                               RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  if(WIN32)
    if(COMMAND vistrelle_windows_module)
      vistrelle_windows_module(${target} "${ARG_NAME}" "${ARG_SETTINGS}" "${ARG_COMPANY}" "${ARG_COPYRIGHT}")
    endif()
  else()
    set_target_properties(${target} PROPERTIES BUILD_RPATH "$ORIGIN"
                                               INSTALL_RPATH "$ORIGIN")
    target_link_options(${target} PRIVATE
      "-Wl,--version-script=${VISTRELLE_MODULE_EXPORTS_MAP}"
      "-Wl,-soname,${ARG_NAME}${CMAKE_SHARED_LIBRARY_SUFFIX}")
    # clang leaves a sanitizer's runtime to the executable, so a sanitized
    # module has undefined references by design.
    if(NOT VISTRELLE_SANITIZE)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VISTRELLE_MODULE_EXPORTS_MAP})
  endif()
endfunction()
