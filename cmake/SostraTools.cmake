# sostra-host: a small VST3 and LV2 host on JUCE's own hosting, used by the tests and the demo.

# Built on the product's shared code, whose JUCE is compiled with hosting for it; it keeps the
# folder JUCE gives its own programs (sostra-host_artefacts/<configuration>/), which the demo and
# the tests name.
add_executable(sostra-host)
sostra_link_product(sostra-host)
# dlopen: the editor cycles reach Xlib's error handler through it.
target_link_libraries(sostra-host PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(sostra-host PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/sostra-host_artefacts/$<CONFIG>")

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

# sostra-pictures: PNGs of the editor, drawn from the product code directly.

add_executable(sostra-pictures
    tools/sostra-pictures/Main.cpp
    tests/support/LoopbackServer.cpp)
sostra_link_product(sostra-pictures)
target_include_directories(sostra-pictures PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_compile_definitions(sostra-pictures PRIVATE ${SOSTRA_TEST_SERVER_DEFINITIONS})
