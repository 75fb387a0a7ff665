# The Windows installer: Sostra-<version>-windows-x64-setup.exe, made with NSIS from a stripped
# copy of the bundle (packaging/windows/Sostra.nsi.in says what it installs).

find_program(SOSTRA_MAKENSIS makensis)
if(NOT SOSTRA_MAKENSIS)
    message(STATUS "makensis not found: no Windows installer (Debian's nsis makes one)")
    return()
endif()

set(SOSTRA_INSTALLER_FILE "${CMAKE_BINARY_DIR}/Sostra-${SOSTRA_VERSION}-windows-x64-setup.exe")
set(SOSTRA_INSTALLER_BUNDLE "${CMAKE_BINARY_DIR}/installer/Sostra.vst3")
configure_file(packaging/windows/Sostra.nsi.in "${CMAKE_BINARY_DIR}/installer/Sostra.nsi" @ONLY)

# Symbols stay in the build's copy; users get the module without them.
find_program(SOSTRA_STRIP NAMES ${CMAKE_STRIP} ${SOSTRA_MINGW_TRIPLE}-strip strip REQUIRED)
set(_module "${SOSTRA_INSTALLER_BUNDLE}/Contents/x86_64-win/Sostra.vst3")

add_custom_command(OUTPUT "${SOSTRA_INSTALLER_FILE}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${SOSTRA_INSTALLER_BUNDLE}"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${SOSTRA_VST3_BUNDLE}" "${SOSTRA_INSTALLER_BUNDLE}"
    COMMAND "${SOSTRA_STRIP}" --strip-unneeded "${_module}"
    COMMAND "${SOSTRA_MAKENSIS}" -V2 -NOCD "${CMAKE_BINARY_DIR}/installer/Sostra.nsi"
    DEPENDS Sostra_VST3 "${CMAKE_BINARY_DIR}/installer/Sostra.nsi"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/installer"
    COMMENT "Making ${SOSTRA_INSTALLER_FILE}"
    VERBATIM)
add_custom_target(sostra_installer ALL DEPENDS "${SOSTRA_INSTALLER_FILE}")
