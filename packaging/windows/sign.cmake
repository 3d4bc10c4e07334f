# Signs a Windows program or installer in place with Authenticode:
#   cmake -DFILE=tollaby.exe -P sign.cmake
# The certificate comes from the environment, never from the command line:
#   TOLLABY_SIGN_PKCS12         the certificate and its key (.p12/.pfx)
#   TOLLABY_SIGN_PASSWORD_FILE  a file holding the key's password (optional)
#   TOLLABY_SIGN_TIMESTAMP_URL  a time-stamping service (optional), so the
#                               signature outlives the certificate
# Without a certificate it says that it does not sign, and the build goes on.

if(NOT DEFINED ENV{TOLLABY_SIGN_PKCS12} OR "$ENV{TOLLABY_SIGN_PKCS12}" STREQUAL "")
  get_filename_component(name "${FILE}" NAME)
  message(STATUS "Not signing ${name}: TOLLABY_SIGN_PKCS12 is not set")
  return()
endif()

find_program(OSSLSIGNCODE osslsigncode REQUIRED)
set(command ${OSSLSIGNCODE} sign -pkcs12 "$ENV{TOLLABY_SIGN_PKCS12}"
    -n Tollaby -h sha256)
if(NOT "$ENV{TOLLABY_SIGN_PASSWORD_FILE}" STREQUAL "")
  # Read by osslsigncode itself: the password is never an argument.
  list(APPEND command -readpass "$ENV{TOLLABY_SIGN_PASSWORD_FILE}")
endif()
if(NOT "$ENV{TOLLABY_SIGN_TIMESTAMP_URL}" STREQUAL "")
  list(APPEND command -ts "$ENV{TOLLABY_SIGN_TIMESTAMP_URL}")
endif()

file(REMOVE "${FILE}.signed")
execute_process(COMMAND ${command} -in "${FILE}" -out "${FILE}.signed"
                RESULT_VARIABLE failed)
if(failed)
  file(REMOVE "${FILE}.signed")
  message(FATAL_ERROR "Signing ${FILE} failed")
endif()
file(RENAME "${FILE}.signed" "${FILE}")
