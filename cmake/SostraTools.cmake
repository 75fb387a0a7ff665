# sostra-host: a small VST3 and LV2 host on JUCE's own hosting, used by the tests and the demo.

# Built on the product's shared code, whose JUCE is compiled with hosting for it. Like every tool it
# lands at the top of its build folder (build/<preset>/sostra-host), where the demo and the tests
# find it.
add_executable(sostra-host)
sostra_link_product(sostra-host)
# dlopen: the editor cycles reach Xlib's error handler through it.
target_link_libraries(sostra-host PRIVATE sostra_devsupport ${CMAKE_DL_LIBS})
if(WIN32)
    # The accessibility tree is read through UI Automation's own functions.
    target_sources(sostra-host PRIVATE tools/sostra-host/UiaTree.cpp)
    target_link_libraries(sostra-host PRIVATE ole32 oleaut32 uiautomationcore)
endif()
set_target_properties(sostra-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

target_sources(sostra-host PRIVATE
    tools/sostra-host/Main.cpp
    tools/sostra-host/AudioFiles.cpp
    tools/sostra-host/Diagnostics.cpp
    tools/sostra-host/HostedPlugin.cpp
    tools/sostra-host/LoopRenderer.cpp
    tools/sostra-host/MidiFiles.cpp
    tools/sostra-host/EventList.cpp
    tools/sostra-host/NoteSpans.cpp
    tools/sostra-host/DemoClip.cpp
    tools/sostra-host/DemoSynth.cpp
    tools/sostra-host/PianoRoll.cpp
    tools/sostra-host/Demo.cpp
    tools/sostra-host/HostWindow.cpp
    tools/sostra-host/EditorCycles.cpp
    tools/sostra-host/AccessibilityTree.cpp
    tools/sostra-host/ParameterText.cpp)

# CLI11 reads the command line: a header-only package of the build machine (Debian's), whose
# headers are copied into a folder of the build's own, so that a cross build takes only CLI11 from
# the build machine's headers (its package's target would add the whole of /usr/include). A copy,
# not a link: a Windows build machine may not be allowed to make links.
find_package(CLI11 CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
get_target_property(_sostra_cli11_include CLI11::CLI11 INTERFACE_INCLUDE_DIRECTORIES)
find_path(SOSTRA_CLI11_DIR CLI/CLI.hpp PATHS ${_sostra_cli11_include} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_sostra_cli11_copy "${CMAKE_CURRENT_BINARY_DIR}/cli11")
# Build folders made before held a link here; copying through it would write into the package.
if(IS_SYMLINK "${_sostra_cli11_copy}/CLI")
    file(REMOVE "${_sostra_cli11_copy}/CLI")
endif()
file(COPY "${SOSTRA_CLI11_DIR}/CLI" DESTINATION "${_sostra_cli11_copy}")
target_include_directories(sostra-host SYSTEM PRIVATE "${_sostra_cli11_copy}")

# sostra-pictures: PNGs of the editor, drawn from the product code directly.

add_executable(sostra-pictures tools/sostra-pictures/Main.cpp)
sostra_link_product(sostra-pictures)
target_link_libraries(sostra-pictures PRIVATE sostra_devsupport)
target_include_directories(sostra-pictures SYSTEM PRIVATE "${_sostra_cli11_copy}")
