# Windows forms of the clip module (PE32+ DLL): the export directory, the
# version block, the image's characteristics and the Authenticode signature.
# add_clip_module() calls vistrelle_windows_module() for each module.
enable_language(RC)

# Morvane.dll, not libMorvane.dll: hosts and modules name it as on Linux.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

option(VISTRELLE_WINDOWS_TIMESTAMP "Stamp the link time into Windows images (off: reproducible builds)" OFF)
if(NOT VISTRELLE_WINDOWS_TIMESTAMP)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

# The export-name code page, the image base and the version block's defaults
# are set with the other identity constants (Identity.cmake).

set(VISTRELLE_SIGN_CERT "" CACHE FILEPATH
    "PEM certificate chain to sign clip modules with (Authenticode, SHA-256); empty: no signing")
set(VISTRELLE_SIGN_KEY "" CACHE FILEPATH "PEM private key of VISTRELLE_SIGN_CERT")
set(VISTRELLE_SIGN_PASS_FILE "" CACHE FILEPATH "File holding the key's password, if it has one")
set(VISTRELLE_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server URL(s), a ;-list")
set(VISTRELLE_SIGN_TSA_CERT "" CACHE FILEPATH
    "Offline RFC 3161 time stamps: the time-stamping authority's PEM certificate chain")
set(VISTRELLE_SIGN_TSA_KEY "" CACHE FILEPATH "Offline time stamps: the authority's PEM private key")
set(VISTRELLE_SIGN_TSA_TIME "" CACHE STRING "Offline time stamps: the time stamped (Unix time; empty: now)")

set(VISTRELLE_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/windows)

# Text for a string literal in a resource script.
function(vistrelle_rc_escape out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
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

# `company` and `copyright`, when not empty, override the settings file's.
function(vistrelle_windows_module target clip_name settings company copyright)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}.clip)
  set(json "")
  if(settings)
    file(READ "${settings}" json)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${settings}")
  endif()
  if(company STREQUAL "")
    vistrelle_setting(company "${json}" Company "${VISTRELLE_DEFAULT_COMPANY}")
  endif()
  if(copyright STREQUAL "")
    vistrelle_setting(copyright "${json}" Copyright "${VISTRELLE_DEFAULT_COPYRIGHT}")
  endif()

  # ld copies the LIBRARY name's bytes into the export directory, so the .def
  # is written in the code page the directory is to use.
  set(CLIP_EXPORT_DLL_NAME "\\${clip_name}.dll")
  configure_file(${VISTRELLE_DLLTEMPLATE_DIR}/exports.def.in ${gen}/exports.utf8.def @ONLY)
  execute_process(COMMAND iconv -f UTF-8 -t ${VISTRELLE_EXPORT_NAME_CHARSET} ${gen}/exports.utf8.def
                  OUTPUT_FILE ${gen}/exports.def RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "Clip module ${target}: the name \"${clip_name}\" has no ${VISTRELLE_EXPORT_NAME_CHARSET} "
                        "form for the export directory (set VISTRELLE_EXPORT_NAME_CHARSET): ${why}")
  endif()

  vistrelle_rc_escape(CLIP_RC_FILE_NAME "${clip_name}.dll")
  vistrelle_rc_escape(CLIP_RC_COMPANY "${company}")
  vistrelle_rc_escape(CLIP_RC_COPYRIGHT "${copyright}")
  set(CLIP_RC_VERSION_COMMAS "${VISTRELLE_VERSION_COMMAS}")
  set(CLIP_RC_VERSION "${VISTRELLE_VERSION_TEXT}")
  configure_file(${VISTRELLE_DLLTEMPLATE_DIR}/version.rc.in ${gen}/version.rc @ONLY)
  # UTF-8 script, language-neutral resources.
  set_source_files_properties(${gen}/version.rc PROPERTIES COMPILE_OPTIONS "-c;65001;-l;0")

  target_sources(${target} PRIVATE ${gen}/exports.def ${gen}/version.rc)
  target_link_options(${target} PRIVATE
    LINKER:--image-base=${VISTRELLE_MODULE_IMAGE_BASE}
    LINKER:--dynamicbase LINKER:--nxcompat LINKER:--tsaware LINKER:--no-seh
    LINKER:--disable-high-entropy-va
    # The .def alone decides the exports.
    LINKER:--exclude-all-symbols
    # A shipped module: no debug sections.
    LINKER:--strip-all)
  set_target_properties(${target} PROPERTIES
    CLIP_COMPANY "${company}" CLIP_COPYRIGHT "${copyright}"
    CLIP_EXPORT_NAME_CHARSET "${VISTRELLE_EXPORT_NAME_CHARSET}")
  vistrelle_windows_sign(${target})
endfunction()

# Signs the target's file in place after each link when VISTRELLE_SIGN_CERT and
# VISTRELLE_SIGN_KEY are set. Their paths reach the signing step through a
# settings file, never the key itself and never the log.
function(vistrelle_windows_sign target)
  if(NOT VISTRELLE_SIGN_CERT AND NOT VISTRELLE_SIGN_KEY)
    return()
  endif()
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
  set(settings_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.sign.cmake)
  set(content "")
  foreach(v OSSLSIGNCODE SIGN_CERT SIGN_KEY SIGN_PASS_FILE SIGN_TIMESTAMP_URL SIGN_TSA_CERT SIGN_TSA_KEY
            SIGN_TSA_TIME)
    string(APPEND content "set(${v} [==[${VISTRELLE_${v}}]==])\n")
  endforeach()
  # Rewritten only when a setting changes; a change relinks and so re-signs.
  file(CONFIGURE OUTPUT ${settings_file} CONTENT "${content}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${settings_file} ${VISTRELLE_WINDOWS_DIR}/sign.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DSETTINGS=${settings_file} -DFILE=$<TARGET_FILE:${target}>
            -DDESCRIPTION=${PROJECT_NAME} -P ${VISTRELLE_WINDOWS_DIR}/sign.cmake
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()
