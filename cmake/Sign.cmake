# Optional Authenticode signature of the launcher with the distributor's certificate.
# The password is read from ORVEX_SIGN_PASSWORD when the exe is built, by cmake/sign.sh,
# so that it never lands in the cache or a build file.
set(ORVEX_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file (certificate and key) that signs launcher.exe; empty: unsigned")
set(ORVEX_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signature; empty: none")

function(orvex_sign target)
  if(ORVEX_SIGN_PKCS12 STREQUAL "")
    return()
  endif()
  if(NOT EXISTS "${ORVEX_SIGN_PKCS12}" OR IS_DIRECTORY "${ORVEX_SIGN_PKCS12}")
    message(FATAL_ERROR "ORVEX_SIGN_PKCS12: no such file: ${ORVEX_SIGN_PKCS12}")
  endif()
  if(NOT ORVEX_SIGN_TIMESTAMP_URL STREQUAL "" AND NOT ORVEX_SIGN_TIMESTAMP_URL MATCHES "^https?://[^ \"]+$")
    message(FATAL_ERROR "ORVEX_SIGN_TIMESTAMP_URL must be an http or https address: ${ORVEX_SIGN_TIMESTAMP_URL}")
  endif()
  find_program(ORVEX_OSSLSIGNCODE osslsigncode)
  if(NOT ORVEX_OSSLSIGNCODE)
    message(FATAL_ERROR "ORVEX_SIGN_PKCS12 is set, but osslsigncode is not installed (bash .ci/install-deps)")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/sign.sh ${ORVEX_OSSLSIGNCODE} ${ORVEX_SIGN_PKCS12}
            "${ORVEX_SIGN_TIMESTAMP_URL}" $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
