# What the Windows x64 build needs beyond JUCE's own settings.

set(SOSTRA_WINDOWS_DEPS_DIR "${CMAKE_CURRENT_SOURCE_DIR}/.cache/windows-x64-deps"
    CACHE PATH "zlib, libpng and libjpeg built for Windows x64 (scripts/setup.sh builds them)")

# JUCE's image formats and zip support use these libraries instead of copies of their own. They
# are found as any Windows build finds them (a native build may name their folder in
# CMAKE_PREFIX_PATH instead); the cross tool chain looks in the folder setup.sh builds them into.
if(IS_DIRECTORY "${SOSTRA_WINDOWS_DEPS_DIR}")
    list(APPEND CMAKE_PREFIX_PATH "${SOSTRA_WINDOWS_DEPS_DIR}")
endif()
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
# Debian's JUCE links zlib by its bare name, which only a linker that happens to search the right
# folder finds: the library found here takes its place.
get_target_property(_sostra_core_libraries juce_core INTERFACE_LINK_LIBRARIES)
list(REMOVE_ITEM _sostra_core_libraries z)
set_target_properties(juce_core PROPERTIES INTERFACE_LINK_LIBRARIES "${_sostra_core_libraries}")
target_link_libraries(juce_core INTERFACE ZLIB::ZLIB)
target_link_libraries(juce_graphics INTERFACE PNG::PNG JPEG::JPEG)

if(MINGW)
    # JUCE names the system libraries it needs with #pragma comment (lib), which only MSVC-style
    # linkers read.
    target_link_libraries(juce_core INTERFACE
        kernel32 user32 gdi32 advapi32 shell32 shlwapi ole32 oleaut32 uuid rpcrt4 version wininet
        ws2_32 winmm dbghelp imm32 comctl32 comdlg32)
    target_link_libraries(juce_graphics INTERFACE d2d1 dwrite dxgi d3d11 dcomp dxguid)
    target_link_libraries(juce_gui_basics INTERFACE dwmapi sapi)
    # JUCE's GUI translation units outgrow COFF's default section count.
    add_compile_options(-Wa,-mbig-obj)
    # A module loaded by any host carries its own C++ runtime: no MinGW DLLs beside it.
    add_link_options(-static -static-libgcc -static-libstdc++)
endif()
