#include "ModulePin.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace malvex
{
bool ModulePin::pinModuleContaining (const void* address)
{
#if JUCE_WINDOWS
    HMODULE module = nullptr;
    return GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                               static_cast<LPCWSTR> (address),
                               &module)
           != FALSE;
#else
    Dl_info info {};

    if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return false;

    // RTLD_NOLOAD only finds the module already mapped; RTLD_NODELETE marks it never to be
    // unmapped, even after the host's last dlclose. The extra reference is never dropped.
    return dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}

bool ModulePin::pinThisModule()
{
    static const char anchor = 0;
    return pinModuleContaining (&anchor);
}
} // namespace malvex
