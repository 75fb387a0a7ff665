#pragma once

#include <juce_core/juce_core.h>

/** The command line to give juce::ChildProcess when its exit code matters.

    On POSIX, JUCE reads the exit code of a child that was killed by a signal (a crash, an abort
    from a sanitizer) as 0, the code of success. Run through the shell, such a child ends the
    shell with 128 + the signal's number instead, which no test mistakes for success. The shell's
    own "exit" keeps it from handing its process over to the command.
*/
inline juce::StringArray withExitStatusKept (const juce::StringArray& command)
{
#if JUCE_WINDOWS
    return command;
#else
    juce::StringArray wrapped { "/bin/sh", "-c", "\"$@\"; exit $?", "sh" };
    wrapped.addArray (command);
    return wrapped;
#endif
}
