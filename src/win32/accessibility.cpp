#include "win32/accessibility.h"

#include "platform/wide_text.h"

// The GUIDs of the property service are defined here, not taken from a library.
#include <initguid.h>
#include <oleacc.h>

namespace win32 {
namespace {

// UI Automation's LiveSetting property and its value Polite (UIAutomationClient.h), which
// the property service carries for a window that is not a UI Automation provider itself.
constexpr GUID kLiveSettingProperty{0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG kPolite = 1;

VARIANT integer(LONG value)
{
    VARIANT variant{};
    variant.vt = VT_I4;
    variant.lVal = value;
    return variant;
}

} // namespace

Accessibility::Accessibility() noexcept
{
    void *services = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                   &services)))
        services_ = static_cast<IAccPropServices *>(services);
}

Accessibility::~Accessibility()
{
    if (services_)
        services_->Release();
}

void Accessibility::makeLiveRegion(HWND line)
{
    if (services_)
        services_->SetHwndProp(line, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kLiveSettingProperty,
                               integer(kPolite));
}

void Accessibility::announce(HWND line) const
{
    NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, line, OBJID_CLIENT, CHILDID_SELF);
}

void Accessibility::namePicture(HWND picture, const std::string &name)
{
    SetWindowTextW(picture, platform::toWide(name).c_str());
    if (services_)
        services_->SetHwndProp(picture, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_ROLE,
                               integer(ROLE_SYSTEM_GRAPHIC));
}

void Accessibility::forget(HWND control)
{
    if (!services_)
        return;
    const MSAAPROPID properties[] = {kLiveSettingProperty, PROPID_ACC_ROLE};
    services_->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, properties,
                              static_cast<int>(std::size(properties)));
}

} // namespace win32
