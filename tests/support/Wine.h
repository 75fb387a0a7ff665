#pragma once

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

/** True when this Windows build runs under Wine rather than Windows (Wine's ntdll says so). */
inline bool runningUnderWine()
{
#if JUCE_WINDOWS
    return GetProcAddress (GetModuleHandleA ("ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

/** Wine's WinINet keeps a blocked request waiting when another thread closes its handle, where
    Windows ends it (InternetCloseHandle "terminates any pending operations on the handle"): a
    test of ending a request the server never answers cannot pass there.
*/
#define SOSTRA_SKIP_ABORT_UNDER_WINE() \
    if (runningUnderWine())            \
    GTEST_SKIP() << "Wine's WinINet does not end a blocked request when its handle closes"
