# sostra-host: a small VST3 and LV2 host on JUCE's own hosting, used by the tests and the demo.

juce_add_console_app(sostra-host PRODUCT_NAME "sostra-host")


target_sources(sostra-host PRIVATE
    tools/sostra-host/Main.cpp
    tools/sostra-host/HostedPlugin.cpp
    tools/sostra-host/LoopRenderer.cpp
    tools/sostra-host/DemoClip.cpp
    tools/sostra-host/DemoSynth.cpp
    tools/sostra-host/PianoRoll.cpp
    tools/sostra-host/Demo.cpp
    tools/sostra-host/EditorCycles.cpp)

# CLI11 reads the command line: Debian's header-only package, seen through a folder of the build's
# own so that a cross build takes only CLI11 from the build machine's headers.
find_path(SOSTRA_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/cli11")
file(CREATE_LINK "${SOSTRA_CLI11_DIR}/CLI" "${CMAKE_CURRENT_BINARY_DIR}/cli11/CLI" SYMBOLIC)
target_include_directories(sostra-host SYSTEM PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/cli11")

target_compile_definitions(sostra-host PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LADSPA=0
    # LV2 is hosted where the plug-in is built as LV2 too.
    JUCE_PLUGINHOST_LV2=$<TARGET_EXISTS:Sostra_LV2>
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)

target_link_libraries(sostra-host PRIVATE
    ${CMAKE_DL_LIBS}
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# sostra-pictures: PNGs of the editor, drawn from the product code directly.

add_executable(sostra-pictures
    tools/sostra-pictures/Main.cpp
    tests/support/LoopbackServer.cpp)
target_link_libraries(sostra-pictures PRIVATE Sostra)
target_include_directories(sostra-pictures PRIVATE
    $<TARGET_PROPERTY:Sostra,INCLUDE_DIRECTORIES>
    "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_compile_definitions(sostra-pictures PRIVATE
    $<TARGET_PROPERTY:Sostra,COMPILE_DEFINITIONS>
    ${SOSTRA_TEST_SERVER_DEFINITIONS})
