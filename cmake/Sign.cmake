# Optional Authenticode signature of the launcher with the distributor's certificate, from a
# PKCS#12 file or from a token (hardware module or signing service) through its PKCS#11 module.
# The password and the PIN are read from ORVEX_SIGN_PASSWORD and ORVEX_SIGN_PIN when the exe is
# built, by cmake/sign.sh, so that they never land in the cache or a build file.
set(ORVEX_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file (certificate and key) that signs launcher.exe; empty: not from a file")
set(ORVEX_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 module of the token that holds the signing key; set: sign from the token")
set(ORVEX_SIGN_PKCS11_KEY "" CACHE STRING "pkcs11: URI of the signing key in the token")
set(ORVEX_SIGN_PKCS11_CERT "" CACHE STRING "pkcs11: URI of the certificate in the token, or a PEM file of the certificate and its chain")
set(ORVEX_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signature; empty: none (the package target refuses a signature without one)")

# True when launcher.exe is signed, by one way or the other.
function(orvex_signing_on out)
  if(ORVEX_SIGN_PKCS12 STREQUAL "" AND ORVEX_SIGN_PKCS11_MODULE STREQUAL "")
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(orvex_check_file variable)
  if(NOT EXISTS "${${variable}}" OR IS_DIRECTORY "${${variable}}")
    message(FATAL_ERROR "${variable}: no such file: ${${variable}}")
  endif()
endfunction()

# A PIN in a URI would be kept in the cache: the PIN comes from the environment alone.
function(orvex_check_pkcs11_uri variable)
  if(NOT "${${variable}}" MATCHES "^pkcs11:")
    message(FATAL_ERROR "${variable} must be a pkcs11: URI: '${${variable}}'")
  endif()
  if("${${variable}}" MATCHES "[;?&]pin-(value|source)=")
    message(FATAL_ERROR "${variable} holds a PIN; leave it out and set ORVEX_SIGN_PIN when building")
  endif()
endfunction()

# A URI holds ';', CMake's list separator: it is checked and passed quoted, never as a list.
function(orvex_check_sign_source)
  if(NOT ORVEX_SIGN_PKCS12 STREQUAL "" AND NOT ORVEX_SIGN_PKCS11_MODULE STREQUAL "")
    message(FATAL_ERROR "ORVEX_SIGN_PKCS12 and ORVEX_SIGN_PKCS11_MODULE are both set; sign from one of them")
  endif()
  if(NOT ORVEX_SIGN_PKCS12 STREQUAL "")
    orvex_check_file(ORVEX_SIGN_PKCS12)
    return()
  endif()
  orvex_check_file(ORVEX_SIGN_PKCS11_MODULE)
  orvex_check_pkcs11_uri(ORVEX_SIGN_PKCS11_KEY)
  if("${ORVEX_SIGN_PKCS11_CERT}" MATCHES "^pkcs11:")
    orvex_check_pkcs11_uri(ORVEX_SIGN_PKCS11_CERT)
  else()
    orvex_check_file(ORVEX_SIGN_PKCS11_CERT)
  endif()
endfunction()

function(orvex_sign target)
  orvex_signing_on(signing)
  if(NOT signing)
    return()
  endif()
  orvex_check_sign_source()
  if(NOT ORVEX_SIGN_TIMESTAMP_URL STREQUAL "" AND NOT ORVEX_SIGN_TIMESTAMP_URL MATCHES "^https?://[^ \"]+$")
    message(FATAL_ERROR "ORVEX_SIGN_TIMESTAMP_URL must be an http or https address: ${ORVEX_SIGN_TIMESTAMP_URL}")
  endif()
  find_program(ORVEX_OSSLSIGNCODE osslsigncode)
  if(NOT ORVEX_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing is set up, but osslsigncode is not installed (bash .ci/install-deps)")
  endif()
  # Each argument spelled out: an empty time-stamp URL must stay an argument of its own.
  if(NOT ORVEX_SIGN_PKCS12 STREQUAL "")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/sign.sh ${ORVEX_OSSLSIGNCODE} "${ORVEX_SIGN_TIMESTAMP_URL}"
              $<TARGET_FILE:${target}> pkcs12 "${ORVEX_SIGN_PKCS12}"
      VERBATIM)
  else()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/sign.sh ${ORVEX_OSSLSIGNCODE} "${ORVEX_SIGN_TIMESTAMP_URL}"
              $<TARGET_FILE:${target}> pkcs11 "${ORVEX_SIGN_PKCS11_MODULE}" "${ORVEX_SIGN_PKCS11_KEY}"
              "${ORVEX_SIGN_PKCS11_CERT}"
      VERBATIM)
  endif()
endfunction()
