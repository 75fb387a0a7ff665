# Cross-builds the Windows x64 module on Debian with the mingw-w64 tool chain (GCC 12, POSIX
# thread model: the kit's std::timed_mutex and std::thread need it).
#
# Debian 12's mingw-w64 10 headers lack Direct2D 1.3 and most UI Automation provider interfaces
# that JUCE's renderer and its screen-reader support use, so the build takes mingw-w64 14's
# headers, import libraries and start files instead (scripts/setup-windows.sh unpacks them into
# the cache), with GCC's own C++ library and start-up objects.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(SOSTRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${SOSTRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SOSTRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${SOSTRA_MINGW_TRIPLE}-windres)

get_filename_component(_sostra_cache "${CMAKE_CURRENT_LIST_DIR}/../.cache" ABSOLUTE)
if(DEFINED ENV{SOSTRA_CACHE})
    set(_sostra_cache "$ENV{SOSTRA_CACHE}")
endif()
set(_gcc /usr/lib/gcc/${SOSTRA_MINGW_TRIPLE}/12-posix)
set(_mingw "${_sostra_cache}/mingw-w64/usr/${SOSTRA_MINGW_TRIPLE}")
if(NOT EXISTS "${_mingw}/include/d2d1_3.h" OR NOT EXISTS "${_gcc}/include/c++")
    message(FATAL_ERROR "The Windows tool chain is not ready; run scripts/setup.sh --windows first")
endif()

# -nostdinc: libstdc++'s wrappers reach the C headers through #include_next, which would otherwise
# find the older system copies behind the newer ones.
set(_c_headers "-isystem ${_gcc}/include -isystem ${_gcc}/include-fixed -isystem ${_mingw}/include")
set(_c_includes "-nostdinc ${_c_headers}")
set(_cxx_includes "-nostdinc -isystem ${_gcc}/include/c++ -isystem ${_gcc}/include/c++/${SOSTRA_MINGW_TRIPLE} -isystem ${_gcc}/include/c++/backward ${_c_headers}")
# Windows 10 TH2 is what JUCE's Direct2D renderer is declared for.
set(_target "-DNTDDI_VERSION=0x0A000003 -D_WIN32_WINNT=0x0A00")
set(CMAKE_C_FLAGS_INIT "${_c_includes} ${_target}")
set(CMAKE_CXX_FLAGS_INIT "${_cxx_includes} ${_target}")
set(CMAKE_RC_FLAGS_INIT "-I ${_mingw}/include")
foreach(_kind EXE SHARED MODULE)
    set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-B${_mingw}/lib/")
endforeach()

# Build-time helpers and the tests are Windows programs too: Wine runs them, in a prefix (a
# Windows user profile) of the build folder's own, never the builder's ~/.wine. No Mono or Gecko
# is asked for when the prefix is made.
find_program(SOSTRA_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=" "${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh" "${SOSTRA_WINE}")

set(CMAKE_FIND_ROOT_PATH "${_mingw}" "${_sostra_cache}/windows-x64-deps")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
