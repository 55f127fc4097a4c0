# The LZMA encoder behind CompressPackage.
#
# The LZMA SDK's encoder, with its two-thread match finder, writes a package
# in about a fifth of the time liblzma's takes at the same settings. It comes
# from the same cache as the SDK's decoder (scripts/fetch-lzma-sdk.sh);
# liblzma's encoder stays wherever those sources are missing.
#
#   VISTRELLE_LZMA_ENCODER   sdk | liblzma; empty: sdk where found, else liblzma
#
# Defines vistrelle_lzma_sdk_encoder and VISTRELLE_LZMA_SDK_ENCODER_FOUND,
# VISTRELLE_LZMA_ENCODER_USE_SDK. Include after LzmaDecoder.

vistrelle_lzma_choice(VISTRELLE_LZMA_ENCODER "LZMA encoder behind CompressPackage")

set(_sdk ${VISTRELLE_LZMA_SDK_DIR})
set(_encoder_sources LzmaEnc.c LzFind.c LzFindMt.c LzFindOpt.c Threads.c CpuArch.c)
set(VISTRELLE_LZMA_SDK_ENCODER_FOUND ${VISTRELLE_LZMA_SDK_FOUND})
foreach(file ${_encoder_sources} LzmaEnc.h LzFind.h LzFindMt.h LzHash.h Threads.h CpuArch.h 7zWindows.h)
  if(NOT EXISTS ${_sdk}/C/${file})
    set(VISTRELLE_LZMA_SDK_ENCODER_FOUND OFF)
  endif()
endforeach()

if(VISTRELLE_LZMA_ENCODER STREQUAL "sdk" AND NOT VISTRELLE_LZMA_SDK_ENCODER_FOUND)
  message(FATAL_ERROR "VISTRELLE_LZMA_ENCODER=sdk, but no LZMA SDK encoder sources in ${_sdk} "
                      "(run scripts/fetch-lzma-sdk.sh, or set VISTRELLE_LZMA_SDK_DIR)")
endif()
if(VISTRELLE_LZMA_ENCODER STREQUAL "liblzma")
  set(VISTRELLE_LZMA_ENCODER_USE_SDK OFF)
else()
  set(VISTRELLE_LZMA_ENCODER_USE_SDK ${VISTRELLE_LZMA_SDK_ENCODER_FOUND})
endif()

if(VISTRELLE_LZMA_ENCODER_USE_SDK)
  list(TRANSFORM _encoder_sources PREPEND ${_sdk}/C/)
  add_library(vistrelle_lzma_sdk_encoder STATIC ${_encoder_sources})
  # Private, as for the decoder (LzmaDecoder.cmake).
  target_include_directories(vistrelle_lzma_sdk_encoder SYSTEM PRIVATE ${_sdk}/C)
  target_link_libraries(vistrelle_lzma_sdk_encoder PRIVATE Threads::Threads)
  if(VISTRELLE_SANITIZE MATCHES "undefined")
    # The match finders read 32-bit words at any byte offset and shift negative
    # hash deltas on purpose, as x86-64 allows; UBSan would stop the first pack.
    target_compile_options(vistrelle_lzma_sdk_encoder PRIVATE -fno-sanitize=alignment,shift)
  endif()
  if(NOT WIN32)
    # pthread_attr_setaffinity_np and CPU_SET in Threads.c.
    target_compile_definitions(vistrelle_lzma_sdk_encoder PRIVATE _GNU_SOURCE)
  endif()
  message(STATUS "LZMA encoder: LZMA SDK ${VISTRELLE_LZMA_SDK_VERSION} (${_sdk})")
else()
  message(STATUS "LZMA encoder: liblzma")
endif()
