# Windows builds: the converter DLL's name, reproducible images, and the
# settings add_clip_module() signs clip modules with (Authenticode, through
# `vistrelle build`, which runs osslsigncode).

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
