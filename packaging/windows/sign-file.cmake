# Signs one Windows program or module in place with the build's code-signing certificate:
#
#   cmake -DSOSTRA_SIGN_FILE=<file> -DSOSTRA_OSSLSIGNCODE=<osslsigncode> -DSOSTRA_SIGN_PKCS12=<p12>
#         -DSOSTRA_SIGN_PASSWORD_FILE=<file> -DSOSTRA_SIGN_NAME=<name> -DSOSTRA_SIGN_URL=<url>
#         [-DSOSTRA_SIGN_TIMESTAMP_URL=<url>] -P sign-file.cmake
#
# The build runs it on the stripped module, and makensis (through the build's launcher) on the
# uninstaller and the installer as it writes them. The signed copy is written beside the file and
# takes its place only once complete, so a failed signature never leaves a half-written file, and
# the script then exits non-zero. The password stays in its file, which osslsigncode reads itself:
# it is on no command line and in no output. Only options osslsigncode 2.5 (Debian 12) knows too.

foreach(setting SOSTRA_SIGN_FILE SOSTRA_OSSLSIGNCODE SOSTRA_SIGN_PKCS12 SOSTRA_SIGN_PASSWORD_FILE SOSTRA_SIGN_NAME SOSTRA_SIGN_URL)
    if("${${setting}}" STREQUAL "")
        message(FATAL_ERROR "sign-file: ${setting} is not set")
    endif()
endforeach()

if(NOT EXISTS "${SOSTRA_SIGN_FILE}" OR IS_DIRECTORY "${SOSTRA_SIGN_FILE}")
    message(FATAL_ERROR "sign-file: no file to sign at ${SOSTRA_SIGN_FILE}")
endif()

set(timestamp "")
if(NOT "${SOSTRA_SIGN_TIMESTAMP_URL}" STREQUAL "")
    # An RFC 3161 time-stamp keeps the signature valid after the certificate expires.
    set(timestamp -ts "${SOSTRA_SIGN_TIMESTAMP_URL}")
endif()

set(signed "${SOSTRA_SIGN_FILE}.signing")
file(REMOVE "${signed}")
execute_process(
    COMMAND "${SOSTRA_OSSLSIGNCODE}" sign
            -pkcs12 "${SOSTRA_SIGN_PKCS12}" -readpass "${SOSTRA_SIGN_PASSWORD_FILE}"
            -n "${SOSTRA_SIGN_NAME}" -i "${SOSTRA_SIGN_URL}" -h sha256 ${timestamp}
            -in "${SOSTRA_SIGN_FILE}" -out "${signed}"
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)

if(failed OR NOT EXISTS "${signed}")
    file(REMOVE "${signed}")
    message(FATAL_ERROR "sign-file: could not sign ${SOSTRA_SIGN_FILE} (${failed}):\n${output}")
endif()

file(RENAME "${signed}" "${SOSTRA_SIGN_FILE}")
