# The LZMA decoder behind DecompressPackage.
#
# The LZMA SDK's decoder (its C source with the x86-64 assembly of its hot
# loop) is about twice as fast as liblzma's; no Debian package ships it as a
# library, so scripts/fetch-lzma-sdk.sh fetches it from Debian's 7zip source
# package into a cache. liblzma stays as the decoder wherever the SDK or its
# assembler is missing (another architecture, a machine without the cache).
#
#   VISTRELLE_LZMA_DECODER   sdk | liblzma; empty: sdk where found, else liblzma
#   VISTRELLE_LZMA_SDK_DIR   where fetch-lzma-sdk.sh put the sources
#   VISTRELLE_ASMC           the assembler; OFF builds the SDK's C decoder alone
#
# Defines vistrelle_lzma_sdk (when the sources are there, whichever decoder is
# chosen, so that tests can hold the two against each other) and
# VISTRELLE_LZMA_SDK_FOUND, VISTRELLE_LZMA_SDK_ASM, VISTRELLE_LZMA_USE_SDK.

if(DEFINED ENV{VISTRELLE_CACHE_DIR})
  set(_vistrelle_cache "$ENV{VISTRELLE_CACHE_DIR}")
else()
  set(_vistrelle_cache /var/cache/vistrelle)
endif()
set(VISTRELLE_LZMA_SDK_DIR "${_vistrelle_cache}/lzma-sdk" CACHE PATH
    "LZMA SDK decoder sources, as scripts/fetch-lzma-sdk.sh leaves them")
# A cache choice between the SDK and liblzma, empty for the SDK where found.
function(vistrelle_lzma_choice var what)
  set(${var} "" CACHE STRING "${what}: sdk or liblzma (empty: sdk where found)")
  set_property(CACHE ${var} PROPERTY STRINGS "" sdk liblzma)
  if(NOT ${var} MATCHES "^(|sdk|liblzma)$")
    message(FATAL_ERROR "${var} is '${${var}}'; use sdk or liblzma")
  endif()
endfunction()
vistrelle_lzma_choice(VISTRELLE_LZMA_DECODER "LZMA decoder behind DecompressPackage")

set(_sdk ${VISTRELLE_LZMA_SDK_DIR})
set(VISTRELLE_LZMA_SDK_FOUND ON)
foreach(file C/LzmaDec.c C/LzmaDec.h C/7zTypes.h C/Precomp.h C/Compiler.h C/7zVersion.h)
  if(NOT EXISTS ${_sdk}/${file})
    set(VISTRELLE_LZMA_SDK_FOUND OFF)
  endif()
endforeach()

# The assembly is x86-64 only, in ELF (System V calling convention) or COFF
# (Windows x64) form.
set(VISTRELLE_LZMA_SDK_ASM OFF)
if(VISTRELLE_LZMA_SDK_FOUND AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
   AND (CMAKE_SYSTEM_NAME STREQUAL "Linux" OR WIN32)
   AND EXISTS ${_sdk}/Asm/x86/LzmaDecOpt.asm AND EXISTS ${_sdk}/Asm/x86/7zAsm.asm)
  find_program(VISTRELLE_ASMC asmc)
  if(VISTRELLE_ASMC)
    set(VISTRELLE_LZMA_SDK_ASM ON)
  endif()
endif()

if(VISTRELLE_LZMA_DECODER STREQUAL "sdk")
  if(NOT VISTRELLE_LZMA_SDK_FOUND)
    message(FATAL_ERROR "VISTRELLE_LZMA_DECODER=sdk, but no LZMA SDK sources in ${_sdk} "
                        "(run scripts/fetch-lzma-sdk.sh, or set VISTRELLE_LZMA_SDK_DIR)")
  endif()
  set(VISTRELLE_LZMA_USE_SDK ON)
elseif(VISTRELLE_LZMA_DECODER STREQUAL "liblzma")
  set(VISTRELLE_LZMA_USE_SDK OFF)
else()
  # Unasked, the SDK only with its assembly: its C decoder alone gains little.
  set(VISTRELLE_LZMA_USE_SDK ${VISTRELLE_LZMA_SDK_ASM})
endif()

if(VISTRELLE_LZMA_SDK_FOUND)
  file(STRINGS ${_sdk}/C/7zVersion.h _line REGEX "define MY_VERSION_NUMBERS")
  string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" VISTRELLE_LZMA_SDK_VERSION "${_line}")

  add_library(vistrelle_lzma_sdk STATIC ${_sdk}/C/LzmaDec.c)
  # Private: the one file of ours that includes its headers adds the folder
  # itself (format/container/), so that the rest of the library compiles with
  # the same flags as in a tree without the SDK and hits the same cache.
  target_include_directories(vistrelle_lzma_sdk SYSTEM PRIVATE ${_sdk}/C)
  if(VISTRELLE_LZMA_SDK_ASM)
    # LzmaDec.c then leaves its decoding loop to LzmaDec_DecodeReal_3 from the assembly.
    target_compile_definitions(vistrelle_lzma_sdk PRIVATE Z7_LZMA_DEC_OPT)
    if(WIN32)
      set(_format -win64 -coff)
    else()
      set(_format -elf64 -DABI_LINUX)
    endif()
    set(_object ${CMAKE_CURRENT_BINARY_DIR}/lzma-sdk/LzmaDecOpt${CMAKE_C_OUTPUT_EXTENSION})
    add_custom_command(
      OUTPUT ${_object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/lzma-sdk
      COMMAND ${VISTRELLE_ASMC} -q -c ${_format} -I${_sdk}/Asm/x86 -Fo${_object}
              ${_sdk}/Asm/x86/LzmaDecOpt.asm
      DEPENDS ${_sdk}/Asm/x86/LzmaDecOpt.asm ${_sdk}/Asm/x86/7zAsm.asm
      COMMENT "Assembling the LZMA SDK's x86-64 decoder loop"
      VERBATIM)
    set_source_files_properties(${_object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources(vistrelle_lzma_sdk PRIVATE ${_object})
    if(NOT WIN32)
      # The assembled object carries no .note.GNU-stack, which would otherwise
      # give everything linking it an executable stack.
      target_link_options(vistrelle_lzma_sdk INTERFACE LINKER:-z,noexecstack)
    endif()
    set(VISTRELLE_LZMA_SDK_NAME "LZMA SDK ${VISTRELLE_LZMA_SDK_VERSION}, x86-64 assembly")
  else()
    set(VISTRELLE_LZMA_SDK_NAME "LZMA SDK ${VISTRELLE_LZMA_SDK_VERSION}, C")
  endif()
endif()

if(VISTRELLE_LZMA_USE_SDK)
  message(STATUS "LZMA decoder: ${VISTRELLE_LZMA_SDK_NAME} (${_sdk})")
else()
  if(VISTRELLE_LZMA_SDK_FOUND)
    message(STATUS "LZMA decoder: liblzma (${VISTRELLE_LZMA_SDK_NAME} built for comparison only)")
  else()
    message(STATUS "LZMA decoder: liblzma (no LZMA SDK sources in ${_sdk})")
  endif()
endif()
