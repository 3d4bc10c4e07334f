# Records how the downloads are to be signed, so that the signing rules
# depend on it as on any input:
#   cmake -DSTAMP=sign-with -P sign-with.cmake
# Run at every build; the stamp is rewritten only when the certificate named
# in the environment (see sign.cmake), the certificate file's content or the
# time-stamping service change. Naming a certificate on a tree that is built
# already signs its downloads anew, and taking it away makes them unsigned.

set(content "unsigned\n")
if(NOT "$ENV{TOLLABY_SIGN_PKCS12}" STREQUAL "")
  if(NOT EXISTS "$ENV{TOLLABY_SIGN_PKCS12}")
    message(FATAL_ERROR "TOLLABY_SIGN_PKCS12 names no file: $ENV{TOLLABY_SIGN_PKCS12}")
  endif()
  file(SHA256 "$ENV{TOLLABY_SIGN_PKCS12}" certificate)
  set(content "certificate ${certificate}\ntime stamps $ENV{TOLLABY_SIGN_TIMESTAMP_URL}\n")
endif()
# Leaves the file, and its time, alone when nothing changed.
file(CONFIGURE OUTPUT "${STAMP}" CONTENT "${content}")
