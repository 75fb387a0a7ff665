#include "RendererChoice.h"

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <d3d11.h>
#include <dcomp.h>
#include <dxgi1_2.h>

namespace
{
using Direct2DSupport = RendererChoice::Direct2DSupport;

/** Holds one reference to a COM object and drops it at the end of the scope. */
template <typename Interface>
struct Held
{
    Held() = default;
    ~Held()
    {
        if (object != nullptr)
            object->Release();
    }

    Interface* operator->() const noexcept { return object; }

    Interface* object = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Held)
};

/** A DLL of Windows' own, loaded for the probe and let go afterwards; the module imports none of
    them for this, so a Windows without one (or without an export) only answers "not available".
*/
struct SystemLibrary
{
    explicit SystemLibrary (const wchar_t* name)
        : module (LoadLibraryExW (name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
    {}

    ~SystemLibrary()
    {
        if (module != nullptr)
            FreeLibrary (module);
    }

    template <typename Function>
    Function find (const char* exportName) const
    {
        if (module == nullptr)
            return nullptr;

        // A pointer to a function of another signature: going through void* says so.
        return reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (module, exportName)));
    }

    HMODULE module;

    JUCE_DECLARE_NON_COPYABLE (SystemLibrary)
};

bool isWine()
{
    // Wine's ntdll exports its version; Windows' own never has.
    auto* ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
}

/** What JUCE's Direct2D windows need, made once as they make it: a Direct3D 11 device that
    speaks BGRA, a swap chain for composition on it, and a DirectComposition device. The objects
    are let go at once; only whether each could be made counts.
*/
Direct2DSupport probeDirect2D()
{
    if (isWine())
        return Direct2DSupport::wine;

    // Declared first so that every object made from them is let go before they are.
    const SystemLibrary d3d11 { L"d3d11.dll" }, dcomp { L"dcomp.dll" };

    using CreateComposition = HRESULT (WINAPI*) (IDXGIDevice*, REFIID, void**);
    const auto createDevice = d3d11.find<PFN_D3D11_CREATE_DEVICE> ("D3D11CreateDevice");
    const auto createComposition = dcomp.find<CreateComposition> ("DCompositionCreateDevice");

    Held<ID3D11Device> device;

    if (createDevice == nullptr
        || FAILED (createDevice (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 nullptr, 0, D3D11_SDK_VERSION, &device.object, nullptr, nullptr))
        || device.object == nullptr)
        return Direct2DSupport::noDirect3DDevice;

    Held<IDXGIDevice> dxgiDevice;
    Held<IDXGIAdapter> adapter;
    Held<IDXGIFactory2> factory;

    if (FAILED (device->QueryInterface (__uuidof(IDXGIDevice), reinterpret_cast<void**> (&dxgiDevice.object)))
        || FAILED (dxgiDevice->GetAdapter (&adapter.object))
        || FAILED (adapter->GetParent (__uuidof(IDXGIFactory2), reinterpret_cast<void**> (&factory.object))))
        return Direct2DSupport::noCompositionSwapChain;

    DXGI_SWAP_CHAIN_DESC1 description {};
    description.Width = 8;
    description.Height = 8;
    description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    description.SampleDesc.Count = 1;
    description.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    description.BufferCount = 2;
    description.Scaling = DXGI_SCALING_STRETCH;
    description.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    description.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
    description.Flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;

    Held<IDXGISwapChain1> swapChain;

    if (FAILED (factory->CreateSwapChainForComposition (device.object, &description, nullptr, &swapChain.object)))
        return Direct2DSupport::noCompositionSwapChain;

    Held<IUnknown> composition;

    if (createComposition == nullptr
        || FAILED (createComposition (dxgiDevice.object, __uuidof(IDCompositionDevice), reinterpret_cast<void**> (&composition.object))))
        return Direct2DSupport::noComposition;

    return Direct2DSupport::available;
}
} // namespace

//==============================================================================
class RendererChoice::Watcher final : public juce::ComponentMovementWatcher,
                                      private juce::Timer
{
public:
    explicit Watcher (juce::Component& window) : juce::ComponentMovementWatcher (&window) {}
    ~Watcher() override { stopTimer(); }

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized (bool, bool) override {}
    void componentVisibilityChanged() override {}

    void componentPeerChanged() override
    {
        stopTimer();
        auto* peer = getComponent()->getPeer();

        if (peer == nullptr || getDirect2DSupport() == Direct2DSupport::available)
            return;

        const auto software = peer->getAvailableRenderingEngines().indexOf ("Software Renderer");

        if (software < 0)
            return;

        peer->setCurrentRenderingEngine (software);
        // About the display's own rate, which is how often the renderer would hand repaints on.
        startTimerHz (60);
    }

private:
    void timerCallback() override
    {
        // Last: painting can run the host's messages, which may delete the window and this.
        if (auto* peer = getComponent()->getPeer())
            peer->performAnyPendingRepaintsNow();
    }
};

RendererChoice::RendererChoice (juce::Component& window)
    : watcher (std::make_unique<Watcher> (window))
{}

RendererChoice::~RendererChoice() = default;

RendererChoice::Direct2DSupport RendererChoice::getDirect2DSupport()
{
    JUCE_ASSERT_MESSAGE_THREAD
    static const auto found = probeDirect2D();
    return found;
}

#else

RendererChoice::RendererChoice (juce::Component&) {}
RendererChoice::~RendererChoice() = default;

RendererChoice::Direct2DSupport RendererChoice::getDirect2DSupport()
{
    return Direct2DSupport::available;
}

#endif
