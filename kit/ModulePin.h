#pragma once

namespace malvex
{
/**
    Keeps a loaded module (the plug-in's own, or a library it uses) mapped until the process
    ends, whatever the host does.

    A thread that cannot be stopped in time (one blocked in a name lookup that nothing can
    interrupt) is left to finish on its own rather than killed, since a killed thread takes
    the host down. It must never return into code that unloading the plug-in unmaps, so the
    module holding its code is pinned first. Pinning is for good: it costs only the module's
    memory, and only after such a thread was left behind.
*/
struct ModulePin
{
    /** Pins the module whose code or data holds `address`. True when it is pinned (or was). */
    static bool pinModuleContaining (const void* address);

    /** Pins the module this code was linked into. */
    static bool pinThisModule();
};
} // namespace malvex
