#include "UiaTree.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>
#include <uiautomation.h>
#include <uiautomationcoreapi.h>

#include <string_view>
#include <utility>
#include <vector>

namespace
{
/** An owned UI Automation node. */
class Node
{
public:
    Node() = default;
    explicit Node (HUIANODE h) : handle (h) {}
    Node (Node&& other) noexcept : handle (std::exchange (other.handle, nullptr)) {}
    Node& operator= (Node&& other) noexcept
    {
        std::swap (handle, other.handle);
        return *this;
    }
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    ~Node()
    {
        if (handle != nullptr)
            UiaNodeRelease (handle);
    }

    HUIANODE* put() { return &handle; }
    HUIANODE get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    HUIANODE handle = nullptr;
};

/** A property of `node` as a VARIANT, cleared when it goes. */
struct Property
{
    Property (HUIANODE node, PROPERTYID id)
    {
        VariantInit (&value);
        ok = SUCCEEDED (UiaGetPropertyValue (node, id, &value));
    }
    ~Property() { VariantClear (&value); }
    Property (const Property&) = delete;
    Property& operator= (const Property&) = delete;

    VARIANT value;
    bool ok;
};

std::string textOf (HUIANODE node, PROPERTYID id)
{
    Property property (node, id);
    std::string out;

    if (property.ok && property.value.vt == VT_BSTR && property.value.bstrVal != nullptr)
    {
        const auto text = property.value.bstrVal;
        const auto length = static_cast<int> (SysStringLen (text));
        const auto size = WideCharToMultiByte (CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
        out.resize (static_cast<size_t> (size > 0 ? size : 0));

        if (size > 0)
            WideCharToMultiByte (CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    }

    return out;
}

/** An integer property, or -1 where the element has none. */
long numberOf (HUIANODE node, PROPERTYID id)
{
    Property property (node, id);
    return property.ok && property.value.vt == VT_I4 ? static_cast<long> (property.value.lVal) : -1;
}

std::string controlTypeName (long type)
{
    const std::pair<long, const char*> names[] {
        { UIA_ButtonControlTypeId, "button" },
        { UIA_CheckBoxControlTypeId, "check box" },
        { UIA_EditControlTypeId, "edit" },
        { UIA_HyperlinkControlTypeId, "hyperlink" },
        { UIA_TextControlTypeId, "text" },
        { UIA_CustomControlTypeId, "custom" },
        { UIA_GroupControlTypeId, "group" },
        { UIA_WindowControlTypeId, "window" },
        { UIA_PaneControlTypeId, "pane" },
        { UIA_ScrollBarControlTypeId, "scroll bar" },
        { UIA_ImageControlTypeId, "image" },
    };

    for (const auto& [known, name] : names)
        if (known == type)
            return name;

    return "control type " + std::to_string (type);
}

/** A text in quotes on one line: line breaks, quotes and backslashes escaped as in C. */
std::string quoted (const std::string& text)
{
    std::string out = "\"";

    for (const auto c : text)
    {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"' || c == '\\')
            out += std::string ("\\") + c;
        else
            out += c;
    }

    return out + "\"";
}

std::string describe (HUIANODE node)
{
    auto text = controlTypeName (numberOf (node, UIA_ControlTypePropertyId)) + " " + quoted (textOf (node, UIA_NamePropertyId));

    switch (numberOf (node, UIA_ToggleToggleStatePropertyId))
    {
        case ToggleState_On:
            text += " [on]";
            break;
        case ToggleState_Off:
            text += " [off]";
            break;
        case ToggleState_Indeterminate:
            text += " [mixed]";
            break;
        default:
            break;
    }

    if (const auto help = textOf (node, UIA_HelpTextPropertyId); ! help.empty())
        text += ", help " + quoted (help);

    if (const auto description = textOf (node, UIA_FullDescriptionPropertyId); ! description.empty())
        text += ", description " + quoted (description);

    return text;
}

/** The node one step from `node` (its first child or its next sibling), or none. */
Node step (HUIANODE node, NavigateDirection direction)
{
    UiaCondition always { ConditionType_True };
    UiaCacheRequest request { &always, TreeScope_Element, nullptr, 0, nullptr, 0, AutomationElementMode_Full };
    SAFEARRAY* found = nullptr;
    BSTR structure = nullptr;
    Node next;

    if (SUCCEEDED (UiaNavigate (node, direction, &always, &request, &found, &structure)) && found != nullptr)
    {
        LONG first[2] { 0, 0 };
        VARIANT element;
        VariantInit (&element);

        if (SUCCEEDED (SafeArrayGetElement (found, first, &element)))
            UiaHUiaNodeFromVariant (&element, next.put());

        VariantClear (&element);
        SafeArrayDestroy (found);
    }

    SysFreeString (structure);
    return next;
}

struct ComApartment
{
    ComApartment() : result (CoInitializeEx (nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment()
    {
        if (SUCCEEDED (result))
            CoUninitialize();
    }

    HRESULT result;
};

struct WindowSearch
{
    wchar_t hostClass[256] {};
    HWND found = nullptr;
};

BOOL CALLBACK considerChild (HWND child, LPARAM context)
{
    auto& search = *reinterpret_cast<WindowSearch*> (context);
    wchar_t className[256] {};
    GetClassNameW (child, className, 256);

    // Each module's JUCE registers a window class of its own, named "JUCE_" and a random number.
    const std::wstring_view name (className);

    if (name.substr (0, 5) == L"JUCE_" && name != search.hostClass)
    {
        search.found = child;
        return FALSE;
    }

    return TRUE;
}
} // namespace

void* uia::findPluginWindow (void* hostWindow)
{
    WindowSearch search;
    GetClassNameW (static_cast<HWND> (hostWindow), search.hostClass, 256);
    EnumChildWindows (static_cast<HWND> (hostWindow), considerChild, reinterpret_cast<LPARAM> (&search));
    return search.found;
}

std::optional<unsigned> uia::virtualKeyNamed (const std::string& name)
{
    const std::pair<const char*, unsigned> keys[] {
        { "tab", VK_TAB },
        { "space", VK_SPACE },
        { "return", VK_RETURN },
        { "escape", VK_ESCAPE },
    };

    for (const auto& [known, key] : keys)
        if (name == known)
            return key;

    return std::nullopt;
}

void uia::giveKeyboardTo (void* window)
{
    // A window that Windows focused while it was still being shown may have found nothing to
    // focus inside it; focusing it anew is what a click into it does.
    const auto target = static_cast<HWND> (window);

    if (const auto focused = GetFocus(); focused == target || IsChild (target, focused))
        SetFocus (GetParent (target));

    SetFocus (target);
}

void uia::pressKey (void* window, unsigned virtualKey)
{
    const auto target = static_cast<HWND> (window);

    // Posted as the keyboard's own messages are, with the scan code in the key data, so that the
    // window's message loop translates them into characters as it does a typed key.
    const auto scanCode = MapVirtualKeyW (virtualKey, MAPVK_VK_TO_VSC);
    const auto down = static_cast<LPARAM> (1 | (scanCode << 16));
    const auto up = static_cast<LPARAM> (down | (LPARAM (1) << 30) | (LPARAM (1) << 31));
    PostMessageW (target, WM_KEYDOWN, virtualKey, down);
    PostMessageW (target, WM_KEYUP, virtualKey, up);
}

std::string uia::readTree (void* window, const std::function<void (const std::string&)>& line)
{
    constexpr int maxElements = 400, maxDepth = 16;

    ComApartment apartment;

    if (FAILED (apartment.result))
        return "COM could not be started on the reading thread";

    Node root;

    if (FAILED (UiaNodeFromHandle (static_cast<HWND> (window), root.put())) || ! root)
        return "UI Automation has no element for the plug-in's window";

    // Depth first, on a stack of our own: the tree is the plug-in's, so its depth is not ours
    // to trust with the call stack.
    std::vector<std::pair<Node, int>> pending;
    pending.emplace_back (std::move (root), 0);
    int shown = 0;

    while (! pending.empty() && shown < maxElements)
    {
        auto [node, depth] = std::move (pending.back());
        pending.pop_back();

        line (std::string (static_cast<size_t> (depth) * 2, ' ') + describe (node.get()));
        ++shown;

        if (depth >= maxDepth)
            continue;

        std::vector<Node> children;

        for (auto child = step (node.get(), NavigateDirection_FirstChild); child && children.size() < static_cast<size_t> (maxElements);)
        {
            auto next = step (child.get(), NavigateDirection_NextSibling);
            children.push_back (std::move (child));
            child = std::move (next);
        }

        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.emplace_back (std::move (*it), depth + 1);
    }

    return {};
}
