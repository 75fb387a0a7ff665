# A Debian package of the three bundles (Sostra's VST3 and LV2, Sostra Audio's VST3), installed into the system-wide plug-in folders:
#   cpack --config <build>/CPackConfig.cmake   ->   sostra_<version>_amd64.deb
# Its install rules form a component of their own, so that `cmake --install --component user`
# (what the demo uses) still installs into the user's folders only.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

install(DIRECTORY "${SOSTRA_VST3_BUNDLE}" "${SOSTRA_AUDIO_VST3_BUNDLE}" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS COMPONENT package)

if(TARGET Sostra_LV2)
    install(DIRECTORY "${SOSTRA_LV2_BUNDLE}" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS COMPONENT package)
endif()

sostra_strip_on_install(package "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib")

# What Debian asks of every package: its copyright and its changelog, compressed.
configure_file(packaging/copyright "${CMAKE_CURRENT_BINARY_DIR}/package/copyright" COPYONLY)
# Compressed when configuring, so that the package can be made from any build that has the
# bundles, such as the demo's, which builds nothing else.
set(_sostra_changelog "${CMAKE_CURRENT_BINARY_DIR}/package/changelog")
configure_file(packaging/changelog.in "${_sostra_changelog}" @ONLY)
if(NOT EXISTS "${_sostra_changelog}.gz" OR "${_sostra_changelog}" IS_NEWER_THAN "${_sostra_changelog}.gz")
    execute_process(COMMAND gzip -n -9 -c "${_sostra_changelog}" OUTPUT_FILE "${_sostra_changelog}.gz"
                    RESULT_VARIABLE _sostra_gzip_failed)
    if(_sostra_gzip_failed)
        file(REMOVE "${_sostra_changelog}.gz")
        message(FATAL_ERROR "could not compress ${_sostra_changelog}")
    endif()
endif()
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/package/copyright" "${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz"
        DESTINATION share/doc/sostra
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT package)

set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_CURRENT_BINARY_DIR};Sostra;package;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME sostra)
set(CPACK_PACKAGE_VENDOR "${SOSTRA_COMPANY}")
set(CPACK_PACKAGE_VERSION "${SOSTRA_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI effect that holds notes across a looping clip's loop point")
set(CPACK_PACKAGE_DESCRIPTION
    "When a DAW loops a clip, a note drawn to the clip's end gets a note-off at
the loop end and a new note-on at the loop start, so the instrument
re-attacks it on every pass. Sostra holds back each note-off that would end
a sounding note for 30 ms; if the same note starts again inside that window,
both are dropped and the note sounds on.
.
This package holds the VST3 and the LV2 plug-in, and Sostra Audio, the same
VST3 plug-in with a stereo audio bus passed through, for hosts that open no
plug-in without audio, such as Ableton Live.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SOSTRA_COMPANY} <support@malvex.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SOSTRA_WEBSITE_URL}")
# The shared libraries the plug-ins link (curl, freetype, fontconfig...), found by dpkg-shlibdeps,
# and the X11 libraries that JUCE loads when it first opens a window, which no tool can see.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
set(CPACK_STRIP_FILES ON)
include(CPack)
