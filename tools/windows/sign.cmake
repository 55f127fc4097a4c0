# Signs a Windows image in place: Authenticode, SHA-256 digests, and an RFC 3161
# time stamp from a server (SIGN_TIMESTAMP_URL) or from an offline authority
# (SIGN_TSA_CERT/SIGN_TSA_KEY, for builds without network).
#
#   cmake -DSETTINGS=<settings file> -DFILE=<image> [-DDESCRIPTION=<text>] -P sign.cmake
#
# The settings file names the certificate and key by path; neither they nor
# osslsigncode's command line are printed.
foreach(v SETTINGS FILE)
  if(NOT ${v})
    message(FATAL_ERROR "sign.cmake: ${v} is required")
  endif()
endforeach()
include(${SETTINGS})

set(args sign -h sha256 -certs ${SIGN_CERT} -key ${SIGN_KEY})
if(SIGN_PASS_FILE)
  list(APPEND args -readpass ${SIGN_PASS_FILE})
endif()
if(DESCRIPTION)
  list(APPEND args -n ${DESCRIPTION})
endif()
foreach(url IN LISTS SIGN_TIMESTAMP_URL)
  list(APPEND args -ts ${url})
endforeach()
if(SIGN_TSA_CERT)
  list(APPEND args -TSA-certs ${SIGN_TSA_CERT} -TSA-key ${SIGN_TSA_KEY})
  if(SIGN_TSA_TIME)
    list(APPEND args -TSA-time ${SIGN_TSA_TIME})
  endif()
endif()

set(signed ${FILE}.signed)
file(REMOVE ${signed})
execute_process(COMMAND ${OSSLSIGNCODE} ${args} -in ${FILE} -out ${signed}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  file(REMOVE ${signed})
  message(FATAL_ERROR "Signing ${FILE} failed:\n${out}")
endif()
file(CHMOD ${signed} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
file(RENAME ${signed} ${FILE})
