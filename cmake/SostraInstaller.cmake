# The Windows installer of both plug-ins, made with NSIS from stripped copies of Sostra's and
# Sostra Audio's bundles (packaging/windows/Sostra.nsi.in says what it installs):
#   Sostra-<version>-windows-x64-setup.exe        a build on the maker's real services
#   Sostra-<version>-windows-x64-test-setup.exe   a test build (SostraServices.cmake decides), so
#                                                 that it can never be taken for the product
# Given a code-signing certificate, both modules, the uninstaller and the installer are signed.

find_program(SOSTRA_MAKENSIS makensis)
if(NOT SOSTRA_MAKENSIS)
    message(STATUS "makensis not found: no Windows installer (Debian's nsis makes one)")
    return()
endif()

set(_shipping_name "Sostra-${SOSTRA_VERSION}-windows-x64-setup.exe")
set(_test_name "Sostra-${SOSTRA_VERSION}-windows-x64-test-setup.exe")
if(SOSTRA_TEST_BUILD)
    set(SOSTRA_INSTALLER_FILE "${CMAKE_BINARY_DIR}/${_test_name}")
    # A folder configured for the maker's services before may hold the other kind's installer.
    file(REMOVE "${CMAKE_BINARY_DIR}/${_shipping_name}")
else()
    set(SOSTRA_INSTALLER_FILE "${CMAKE_BINARY_DIR}/${_shipping_name}")
    file(REMOVE "${CMAKE_BINARY_DIR}/${_test_name}")
endif()

# The packed copies of the bundles, each named as the product it holds (Sostra.vst3, Sostra
# Audio.vst3), which the installer script takes its files from.
set(SOSTRA_INSTALLER_BUNDLE "${CMAKE_BINARY_DIR}/installer/${SOSTRA_PRODUCT}.vst3")
set(SOSTRA_INSTALLER_AUDIO_BUNDLE "${CMAKE_BINARY_DIR}/installer/${SOSTRA_AUDIO_PRODUCT}.vst3")
configure_file(packaging/windows/Sostra.nsi.in "${CMAKE_BINARY_DIR}/installer/Sostra.nsi" @ONLY)

# Each plug-in's product name and built bundle, by its target's name.
set(_plugins Sostra SostraAudio)
set(_product_Sostra "${SOSTRA_PRODUCT}")
set(_product_SostraAudio "${SOSTRA_AUDIO_PRODUCT}")
set(_built_Sostra "${SOSTRA_VST3_BUNDLE}")
set(_built_SostraAudio "${SOSTRA_AUDIO_VST3_BUNDLE}")
set(_pack_commands "")
foreach(_plugin IN LISTS _plugins)
    set(_packed "${CMAKE_BINARY_DIR}/installer/${_product_${_plugin}}.vst3")
    set(_module_${_plugin} "${_packed}/Contents/x86_64-win/${_product_${_plugin}}.vst3")
    list(APPEND _pack_commands
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_packed}"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_built_${_plugin}}" "${_packed}")
endforeach()
set(_byproducts "")

# Users get each module without its debug information, which stays beside the build's outputs in
# a file of its own that the module names (a debug link), so that a crash report from the field can
# be symbolised with it. MinGW cannot write PDBs; an MSVC build keeps its PDB and is left to its own tools.
if(MINGW)
    find_program(SOSTRA_OBJCOPY NAMES ${CMAKE_OBJCOPY} ${SOSTRA_MINGW_TRIPLE}-objcopy objcopy REQUIRED)
    find_program(SOSTRA_STRIP NAMES ${CMAKE_STRIP} ${SOSTRA_MINGW_TRIPLE}-strip strip REQUIRED)
    foreach(_plugin IN LISTS _plugins)
        set(_debug_file "${CMAKE_BINARY_DIR}/${_product_${_plugin}}.vst3.debug")
        list(APPEND _pack_commands
            COMMAND "${SOSTRA_OBJCOPY}" --only-keep-debug "${_module_${_plugin}}" "${_debug_file}"
            COMMAND "${SOSTRA_STRIP}" --strip-unneeded "${_module_${_plugin}}"
            COMMAND "${SOSTRA_OBJCOPY}" "--add-gnu-debuglink=${_debug_file}" "${_module_${_plugin}}")
        list(APPEND _byproducts "${_debug_file}")
    endforeach()
endif()

# Signing: a PKCS#12 certificate and a file holding its password, given as CMake variables or,
# when those are empty, as environment variables of the same names when configuring; a time-stamp
# server is optional.
set(SOSTRA_SIGN_PKCS12 "" CACHE FILEPATH "Code-signing certificate (PKCS#12) for the Windows module and installer")
set(SOSTRA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of SOSTRA_SIGN_PKCS12")
set(SOSTRA_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures (optional)")
foreach(_setting PKCS12 PASSWORD_FILE TIMESTAMP_URL)
    set(_sign_${_setting} "${SOSTRA_SIGN_${_setting}}")
    if(_sign_${_setting} STREQUAL "" AND DEFINED ENV{SOSTRA_SIGN_${_setting}})
        set(_sign_${_setting} "$ENV{SOSTRA_SIGN_${_setting}}")
    endif()
endforeach()

set(_makensis_options "")
set(_sign_depends "")
if(_sign_PKCS12 STREQUAL "" AND _sign_PASSWORD_FILE STREQUAL "")
    if(SOSTRA_TEST_BUILD)
        message(STATUS "Windows installer: unsigned (a test build; SOSTRA_SIGN_PKCS12 would sign it)")
    else()
        message(WARNING "Windows installer: unsigned, as no certificate is given "
                        "(SOSTRA_SIGN_PKCS12 and SOSTRA_SIGN_PASSWORD_FILE); Windows will warn its users")
    endif()
else()
    foreach(_setting PKCS12 PASSWORD_FILE)
        if(NOT EXISTS "${_sign_${_setting}}" OR IS_DIRECTORY "${_sign_${_setting}}")
            message(FATAL_ERROR "SOSTRA_SIGN_${_setting} names no file: '${_sign_${_setting}}' "
                                "(signing needs both SOSTRA_SIGN_PKCS12 and SOSTRA_SIGN_PASSWORD_FILE)")
        endif()
        get_filename_component(_sign_${_setting} "${_sign_${_setting}}" ABSOLUTE)
    endforeach()
    find_program(SOSTRA_OSSLSIGNCODE osslsigncode)
    if(NOT SOSTRA_OSSLSIGNCODE)
        message(FATAL_ERROR "osslsigncode not found: it signs the Windows build (Debian's osslsigncode)")
    endif()

    set(_sign_script "${PROJECT_SOURCE_DIR}/packaging/windows/sign-file.cmake")
    # The name a signature carries, which Windows shows when it asks about a file, is given with
    # each file: each module is signed under its own product's name, the installer under Sostra's.
    set(_sign_settings
        "-DSOSTRA_OSSLSIGNCODE=${SOSTRA_OSSLSIGNCODE}"
        "-DSOSTRA_SIGN_PKCS12=${_sign_PKCS12}"
        "-DSOSTRA_SIGN_PASSWORD_FILE=${_sign_PASSWORD_FILE}"
        "-DSOSTRA_SIGN_URL=${SOSTRA_WEBSITE_URL}"
        "-DSOSTRA_SIGN_TIMESTAMP_URL=${_sign_TIMESTAMP_URL}")

    # makensis runs one program with the file to sign: a launcher of the script with the build's
    # settings, in the build machine's own kind of script.
    set(_launcher_commands "")
    if(CMAKE_HOST_WIN32)
        set(_launcher "${CMAKE_BINARY_DIR}/installer/sign-file.cmd")
        set(_line "@\"${CMAKE_COMMAND}\" \"-DSOSTRA_SIGN_FILE=%~1\"")
        foreach(_option IN LISTS _sign_settings ITEMS "-DSOSTRA_SIGN_NAME=${SOSTRA_PRODUCT}")
            string(APPEND _line " \"${_option}\"")
        endforeach()
        file(WRITE "${_launcher}.new" "${_line} -P \"${_sign_script}\"\r\n@exit /b %ERRORLEVEL%\r\n")
    else()
        set(_launcher "${CMAKE_BINARY_DIR}/installer/sign-file")
        set(_line "exec '${CMAKE_COMMAND}' \"-DSOSTRA_SIGN_FILE=$1\"")
        foreach(_option IN LISTS _sign_settings ITEMS "-DSOSTRA_SIGN_NAME=${SOSTRA_PRODUCT}")
            if(_option MATCHES "'")
                message(FATAL_ERROR "The signing settings cannot hold a single quote: ${_option}")
            endif()
            string(APPEND _line " '${_option}'")
        endforeach()
        file(WRITE "${_launcher}.new" "#!/bin/sh\n${_line} -P '${_sign_script}'\n")
        file(CHMOD "${_launcher}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                   WORLD_READ WORLD_EXECUTE)
    endif()
    # Rewritten only when it changes, so that an unchanged configuration rebuilds nothing.
    file(COPY_FILE "${_launcher}.new" "${_launcher}" ONLY_IF_DIFFERENT)
    file(REMOVE "${_launcher}.new")

    foreach(_plugin IN LISTS _plugins)
        list(APPEND _pack_commands
            COMMAND "${CMAKE_COMMAND}" "-DSOSTRA_SIGN_FILE=${_module_${_plugin}}" ${_sign_settings}
                    "-DSOSTRA_SIGN_NAME=${_product_${_plugin}}" -P "${_sign_script}")
    endforeach()
    set(_makensis_options "-DSIGN_SCRIPT=${_launcher}")
    # A new certificate (a new file, or the same one renewed in place) makes the installer again.
    set(_sign_depends "${_sign_script}" "${_launcher}" "${_sign_PKCS12}" "${_sign_PASSWORD_FILE}")
    message(STATUS "Windows installer: signed with ${_sign_PKCS12}")
endif()

add_custom_command(OUTPUT "${SOSTRA_INSTALLER_FILE}"
    ${_pack_commands}
    COMMAND "${SOSTRA_MAKENSIS}" -V2 -NOCD ${_makensis_options} "${CMAKE_BINARY_DIR}/installer/Sostra.nsi"
    BYPRODUCTS ${_byproducts}
    DEPENDS Sostra_VST3 SostraAudio_VST3 "${CMAKE_BINARY_DIR}/installer/Sostra.nsi" ${_sign_depends}
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/installer"
    COMMENT "Making ${SOSTRA_INSTALLER_FILE}"
    VERBATIM)
add_custom_target(sostra_installer ALL DEPENDS "${SOSTRA_INSTALLER_FILE}")
