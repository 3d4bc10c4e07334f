# Builds the MSI with wixl so that the same inputs give the same bytes:
#   cmake -DSTAGE=dir -DWORK=scratch-dir -DOUTPUT=file.msi -DWXS=tollaby.wxs
#         -DVERSION=1.0.0 -DARCH=x86|x64 -DPRODUCT_CODE=GUID -DEPOCH=seconds
#         -P msi.cmake
# wixl would stamp the clock into the summary information and the cabinet,
# and draw a random package code. Here the files carry the release date (as
# copies in WORK: the staged ones keep the times the build compares), the
# clock stands still at it, and the package code is named after everything
# that goes into the package: the same inputs give the same code, any other
# input another, as Windows Installer wants.

set(inputs tollaby.exe LICENSE.txt THIRD-PARTY-NOTICES.txt tollaby.ico)
set(fingerprint "${VERSION} ${ARCH} ${PRODUCT_CODE}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(input ${inputs})
  file(COPY "${STAGE}/${input}" DESTINATION "${WORK}")
  execute_process(COMMAND touch -d "@${EPOCH}" "${WORK}/${input}" COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 "${WORK}/${input}" hash)
  string(APPEND fingerprint " ${input}=${hash}")
endforeach()
file(SHA256 "${WXS}" hash)
string(APPEND fingerprint " wxs=${hash}")
string(UUID package_code NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8
       NAME "${fingerprint}" TYPE SHA1 UPPER)

set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP frozen "%Y-%m-%d %H:%M:%S" UTC)
set(clock ${CMAKE_COMMAND} -E env TZ=UTC faketime -f "${frozen}")
file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND ${clock} wixl -D Version=${VERSION} -D Arch=${ARCH} -D ProductCode=${PRODUCT_CODE}
          -D Exe=tollaby.exe -D License=LICENSE.txt -D Notices=THIRD-PARTY-NOTICES.txt
          -D Icon=tollaby.ico
          -a ${ARCH} -o "${OUTPUT}" "${WXS}"
  WORKING_DIRECTORY "${WORK}"
  COMMAND_ERROR_IS_FATAL ANY)
# The summary information as wixl wrote it, with the package code replaced.
if(ARCH STREQUAL "x64")
  set(template "x64;1033")
else()
  set(template "Intel;1033")
endif()
execute_process(
  COMMAND ${clock} msibuild "${OUTPUT}" -s "Tollaby ${VERSION}" "Tollaby developers"
          "${template}" "{${package_code}}"
  COMMAND_ERROR_IS_FATAL ANY)
