#pragma once

/**
    The icon links' pictures, as SVG texts compiled into the plug-in (nothing is read from disk).

    Each is drawn on a 24 × 24 grid in the neutral grey #9AA3A3, stroked and never filled except
    for the chat face's two eyes. The editor swaps that grey for its own text colours when it
    builds the buttons, so the grey itself never shows.
*/
namespace EditorIcons
{
/** The maker's website: a globe with its equator and one meridian. */
constexpr const char* globe =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)svg"
    R"svg(<circle cx="12" cy="12" r="8.5" fill="none" stroke="#9AA3A3" stroke-width="1.8"/>)svg"
    R"svg(<path d="M3.5 12h17" fill="none" stroke="#9AA3A3" stroke-width="1.8" stroke-linecap="round"/>)svg"
    R"svg(<path d="M12 3.5c2.2 2.4 3.4 5.2 3.4 8.5s-1.2 6.1-3.4 8.5c-2.2-2.4-3.4-5.2-3.4-8.5s1.2-6.1 3.4-8.5z")svg"
    R"svg( fill="none" stroke="#9AA3A3" stroke-width="1.8" stroke-linejoin="round"/>)svg"
    R"svg(</svg>)svg";

/** The user guide: an open book, two pages meeting at the spine. */
constexpr const char* book =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)svg"
    R"svg(<path d="M4 5.5c2.8 0 5.1.7 8 2.3v11c-2.9-1.6-5.2-2.3-8-2.3v-11z")svg"
    R"svg( fill="none" stroke="#9AA3A3" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>)svg"
    R"svg(<path d="M20 5.5c-2.8 0-5.1.7-8 2.3v11c2.9-1.6 5.2-2.3 8-2.3v-11z")svg"
    R"svg( fill="none" stroke="#9AA3A3" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>)svg"
    R"svg(</svg>)svg";

/** Contact: an envelope with its flap. */
constexpr const char* envelope =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)svg"
    R"svg(<rect x="4" y="6" width="16" height="12" rx="2" fill="none" stroke="#9AA3A3" stroke-width="2"/>)svg"
    R"svg(<path d="M5 8l7 5 7-5" fill="none" stroke="#9AA3A3" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)svg"
    R"svg(</svg>)svg";

/** The community chat: a rounded face with two filled eyes. */
constexpr const char* chat =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)svg"
    R"svg(<path d="M7.5 7.5c3-1.2 6-1.2 9 0 1.3 2.1 2 4.4 2.1 7-1.1.9-2.2 1.5-3.4 1.9l-.9-1.3c-1.5.4-3.1.4-4.6 0l-.9 1.3c-1.2-.4-2.3-1-3.4-1.9.1-2.6.8-4.9 2.1-7z")svg"
    R"svg( fill="none" stroke="#9AA3A3" stroke-width="1.8" stroke-linejoin="round"/>)svg"
    R"svg(<circle cx="9.5" cy="12" r="1" fill="#9AA3A3" stroke="none"/>)svg"
    R"svg(<circle cx="14.5" cy="12" r="1" fill="#9AA3A3" stroke="none"/>)svg"
    R"svg(</svg>)svg";
} // namespace EditorIcons
