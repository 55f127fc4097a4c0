# add_clip_module(<target> NAME <clip name> FRAMES <png>... [SETTINGS <clip.json>]
#                 [DELAY <n>...] [COMPANY <text>] [COPYRIGHT <text>] [OUTPUT_DIRECTORY <dir>])
#
# Builds the clip module "<clip name>" plus the platform's suffix (.so / .dll)
# with `vistrelle build` at build time: the frames are packed and stamped into
# this build's module template; nothing is compiled or linked per clip. The
# module is byte for byte what the command makes. COMPANY and COPYRIGHT, for
# the Windows version block, override the settings file's. In a Windows build
# the module is signed when VISTRELLE_SIGN_CERT and VISTRELLE_SIGN_KEY are set.
#
# add_clip_module_from_resources(<target> NAME <module name> RESOURCES <section file>
#                                [SETTINGS <clip.json>] [COMPANY <text>] [COPYRIGHT <text>]
#                                [OUTPUT_DIRECTORY <dir>])
#
# Stamps a resource section that is already there (or that a custom command
# of the caller's produces), e.g. a test's damaged section, as it is.
#
# The target is a custom target with the properties CLIP_NAME, CLIP_MODULE
# (the module file), CLIP_RESOURCES, CLIP_PACKAGE (add_clip_module only),
# CLIP_COMPANY, CLIP_COPYRIGHT and CLIP_EXPORT_NAME_CHARSET.
include(ModuleTemplate)

set(VISTRELLE_HOST_PACKER "" CACHE FILEPATH
    "A vistrelle executable that runs on the build machine (needed when cross-compiling)")

function(vistrelle_packer_command out deps)
  if(VISTRELLE_HOST_PACKER)
    set(${out} "${VISTRELLE_HOST_PACKER}" PARENT_SCOPE)
    set(${deps} "${VISTRELLE_HOST_PACKER}" PARENT_SCOPE)
  elseif(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "Cross-compiling clip modules needs VISTRELLE_HOST_PACKER: a native vistrelle build")
  else()
    set(${out} "$<TARGET_FILE:vistrelle>" PARENT_SCOPE)
    set(${deps} vistrelle PARENT_SCOPE)
  endif()
endfunction()

# `key` of the clip settings JSON in `json`, or `fallback` when absent.
function(vistrelle_setting out json key fallback)
  set(value "${fallback}")
  if(json)
    string(JSON found ERROR_VARIABLE missing GET "${json}" "${key}")
    if(NOT missing)
      set(value "${found}")
    endif()
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The signing flags of `vistrelle build` from the VISTRELLE_SIGN_* settings.
function(vistrelle_signing_args out target)
  set(args)
  if(VISTRELLE_SIGN_CERT OR VISTRELLE_SIGN_KEY)
    if(NOT VISTRELLE_SIGN_CERT OR NOT VISTRELLE_SIGN_KEY)
      message(FATAL_ERROR "Signing needs both VISTRELLE_SIGN_CERT and VISTRELLE_SIGN_KEY")
    endif()
    if(NOT VISTRELLE_SIGN_TIMESTAMP_URL AND NOT VISTRELLE_SIGN_TSA_CERT)
      message(WARNING "Signing ${target} without an RFC 3161 time stamp: set VISTRELLE_SIGN_TIMESTAMP_URL "
                      "or VISTRELLE_SIGN_TSA_CERT/VISTRELLE_SIGN_TSA_KEY")
    endif()
    if(VISTRELLE_SIGN_TSA_CERT AND NOT VISTRELLE_SIGN_TSA_KEY)
      message(FATAL_ERROR "VISTRELLE_SIGN_TSA_CERT needs VISTRELLE_SIGN_TSA_KEY")
    endif()
    find_program(VISTRELLE_OSSLSIGNCODE osslsigncode REQUIRED)
    list(APPEND args --sign-cert "${VISTRELLE_SIGN_CERT}" --sign-key "${VISTRELLE_SIGN_KEY}"
                     --osslsigncode "${VISTRELLE_OSSLSIGNCODE}")
    foreach(pair PASS_FILE:--sign-pass-file TSA_CERT:--sign-tsa-cert TSA_KEY:--sign-tsa-key
                 TSA_TIME:--sign-tsa-time)
      string(REPLACE ":" ";" pair "${pair}")
      list(GET pair 0 setting)
      list(GET pair 1 flag)
      if(VISTRELLE_SIGN_${setting})
        list(APPEND args ${flag} "${VISTRELLE_SIGN_${setting}}")
      endif()
    endforeach()
    foreach(url IN LISTS VISTRELLE_SIGN_TIMESTAMP_URL)
      list(APPEND args --sign-timestamp-url "${url}")
    endforeach()
  endif()
  set(${out} "${args}" PARENT_SCOPE)
endfunction()

# The module stamped by `vistrelle build <input args>`; shared by both functions.
function(vistrelle_stamp_module target name input_args input_deps settings company copyright output_dir extra_outputs)
  get_property(template GLOBAL PROPERTY VISTRELLE_MODULE_TEMPLATE)
  get_property(template_target GLOBAL PROPERTY VISTRELLE_MODULE_TEMPLATE_TARGET)
  if(NOT template)
    message(FATAL_ERROR "add_clip_module(${target}): this build has no module template")
  endif()
  vistrelle_packer_command(packer packer_deps)
  if(WIN32)
    set(suffix .dll)
  else()
    set(suffix .so)
  endif()
  if(NOT output_dir)
    set(output_dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  endif()
  set(module ${output_dir}/${name}${suffix})

  set(json "")
  set(args build --quiet --force --name "${name}" --template "${template}" --output "${module}")
  set(deps ${input_deps} ${template_target} ${packer_deps})
  if(settings)
    list(APPEND args --settings "${settings}")
    list(APPEND deps "${settings}")
    file(READ "${settings}" json)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${settings}")
  endif()
  if(NOT company STREQUAL "")
    list(APPEND args --company "${company}")
  else()
    vistrelle_setting(company "${json}" Company "${VISTRELLE_DEFAULT_COMPANY}")
  endif()
  if(NOT copyright STREQUAL "")
    list(APPEND args --copyright "${copyright}")
  else()
    vistrelle_setting(copyright "${json}" Copyright "${VISTRELLE_DEFAULT_COPYRIGHT}")
  endif()
  if(WIN32)
    list(APPEND args --export-charset "${VISTRELLE_EXPORT_NAME_CHARSET}")
    vistrelle_signing_args(signing ${target})
    list(APPEND args ${signing})
  endif()
  add_custom_command(OUTPUT ${module} ${extra_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${packer} ${args} ${input_args}
    DEPENDS ${deps}
    COMMENT "Building clip module ${name}${suffix}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${module})
  set_target_properties(${target} PROPERTIES
    CLIP_NAME "${name}" CLIP_MODULE "${module}"
    CLIP_COMPANY "${company}" CLIP_COPYRIGHT "${copyright}"
    CLIP_EXPORT_NAME_CHARSET "${VISTRELLE_EXPORT_NAME_CHARSET}")
endfunction()

function(add_clip_module target)
  cmake_parse_arguments(ARG "" "NAME;SETTINGS;COMPANY;COPYRIGHT;OUTPUT_DIRECTORY" "FRAMES;DELAY" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "add_clip_module(${target}): NAME is required")
  endif()
  if(NOT ARG_FRAMES)
    message(FATAL_ERROR "add_clip_module(${target}): FRAMES is required")
  endif()
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}.clip)
  set(package ${gen}/package.lzma)
  set(resources ${gen}/resources.bin)
  set(input_args --package "${package}" --resources "${resources}")
  foreach(d IN LISTS ARG_DELAY)
    list(APPEND input_args --delay ${d})
  endforeach()
  list(APPEND input_args ${ARG_FRAMES})
  vistrelle_stamp_module(${target} "${ARG_NAME}" "${input_args}" "${ARG_FRAMES}" "${ARG_SETTINGS}"
                         "${ARG_COMPANY}" "${ARG_COPYRIGHT}" "${ARG_OUTPUT_DIRECTORY}" "${package};${resources}")
  set_target_properties(${target} PROPERTIES CLIP_PACKAGE "${package}" CLIP_RESOURCES "${resources}")
endfunction()

function(add_clip_module_from_resources target)
  cmake_parse_arguments(ARG "" "NAME;RESOURCES;SETTINGS;COMPANY;COPYRIGHT;OUTPUT_DIRECTORY" "" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_RESOURCES)
    message(FATAL_ERROR "add_clip_module_from_resources(${target}): NAME and RESOURCES are required")
  endif()
  vistrelle_stamp_module(${target} "${ARG_NAME}" "--section;${ARG_RESOURCES}" "${ARG_RESOURCES}" "${ARG_SETTINGS}"
                         "${ARG_COMPANY}" "${ARG_COPYRIGHT}" "${ARG_OUTPUT_DIRECTORY}" "")
  set_target_properties(${target} PROPERTIES CLIP_RESOURCES "${ARG_RESOURCES}")
endfunction()
