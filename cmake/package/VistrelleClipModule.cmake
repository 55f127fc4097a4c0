# add_clip_module(<target> NAME <clip name> {FRAMES <png>... | FRAMES_DIR <folder>}
#                 [SETTINGS <clip.json>] [DELAY <n>...] [COMPANY <text>] [COPYRIGHT <text>]
#                 [PLATFORM linux|windows] [OUTPUT_DIRECTORY <dir>])
#
# Makes the clip module "<clip name>.so" (or ".dll" for PLATFORM windows) at build
# time: the installed vistrelle stamps the clip into its module template, so no
# compiler or linker works on the module. FRAMES_DIR takes every PNG of a folder in
# natural order ("2.png" before "10.png"), as `vistrelle pack` does; a FRAMES list
# is used as given, with a warning when it is not in natural order (file(GLOB)
# sorts "10.png" before "2.png"). The module carries this package's version.
#
# The target's CLIP_FILE property is the module's path.
include_guard(GLOBAL)

set(VISTRELLE_PACKAGE_VERSION "@PROJECT_VERSION@")

function(_vistrelle_warn_unless_natural target frames)
  set(sorted ${frames})
  list(SORT sorted COMPARE NATURAL)
  if(NOT sorted STREQUAL frames)
    list(JOIN sorted "\n    " shown)
    message(WARNING "add_clip_module(${target}): FRAMES are not in natural order, so the clip plays them as "
                    "listed. Pass FRAMES_DIR for a folder's natural order, or list them as\n    ${shown}")
  endif()
endfunction()

function(add_clip_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "NAME;FRAMES_DIR;SETTINGS;COMPANY;COPYRIGHT;PLATFORM;OUTPUT_DIRECTORY"
                        "FRAMES;DELAY")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_clip_module(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NAME)
    message(FATAL_ERROR "add_clip_module(${target}): NAME is required")
  endif()
  if(NOT ARG_FRAMES AND NOT ARG_FRAMES_DIR OR ARG_FRAMES AND ARG_FRAMES_DIR)
    message(FATAL_ERROR "add_clip_module(${target}): give FRAMES or FRAMES_DIR, not both")
  endif()
  if(NOT TARGET Vistrelle::vistrelle)
    message(FATAL_ERROR "add_clip_module(${target}): the vistrelle tool is not installed beside this package "
                        "(install the vistrelle package, or the whole of `cmake --install`)")
  endif()
  if(NOT ARG_PLATFORM)
    set(ARG_PLATFORM linux)
    if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
      set(ARG_PLATFORM windows)
    endif()
  endif()
  if(ARG_PLATFORM STREQUAL "linux")
    set(suffix .so)
  elseif(ARG_PLATFORM STREQUAL "windows")
    set(suffix .dll)
  else()
    message(FATAL_ERROR "add_clip_module(${target}): PLATFORM is linux or windows, not ${ARG_PLATFORM}")
  endif()

  if(ARG_FRAMES_DIR)
    get_filename_component(dir "${ARG_FRAMES_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${dir}")
      message(FATAL_ERROR "add_clip_module(${target}): FRAMES_DIR ${dir} is no folder")
    endif()
    # Adding or removing a frame reconfigures, so the module follows the folder.
    file(GLOB deps CONFIGURE_DEPENDS "${dir}/*.png" "${dir}/*.PNG")
    set(inputs "${dir}")
  else()
    set(inputs)
    foreach(frame IN LISTS ARG_FRAMES)
      get_filename_component(frame "${frame}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND inputs "${frame}")
    endforeach()
    _vistrelle_warn_unless_natural(${target} "${inputs}")
    set(deps ${inputs})
  endif()

  set(args --quiet --name "${ARG_NAME}" --target ${ARG_PLATFORM})
  if(ARG_SETTINGS)
    get_filename_component(settings "${ARG_SETTINGS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND args --settings "${settings}")
    list(APPEND deps "${settings}")
  endif()
  foreach(d IN LISTS ARG_DELAY)
    list(APPEND args --delay ${d})
  endforeach()
  foreach(opt COMPANY COPYRIGHT)
    if(DEFINED ARG_${opt})
      string(TOLOWER ${opt} flag)
      list(APPEND args --${flag} "${ARG_${opt}}")
    endif()
  endforeach()

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}")
  if(ARG_OUTPUT_DIRECTORY)
    get_filename_component(out_dir "${ARG_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(module "${out_dir}/${ARG_NAME}${suffix}")
  add_custom_command(OUTPUT "${module}"
    COMMAND Vistrelle::vistrelle build ${args} -o "${module}" ${inputs}
    DEPENDS ${deps} "$<TARGET_FILE:Vistrelle::vistrelle>"
    COMMENT "Stamping clip module ${ARG_NAME}${suffix}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${module}")
  set_target_properties(${target} PROPERTIES
    CLIP_NAME "${ARG_NAME}" CLIP_FILE "${module}" CLIP_PLATFORM ${ARG_PLATFORM}
    CLIP_VERSION "${VISTRELLE_PACKAGE_VERSION}")
endfunction()
