#pragma once

#include "win32/win32_handles.h"

#include <string>

struct IAccPropServices;

// What assistive technology (Narrator, NVDA, any UI Automation or MSAA client) is told
// about the window's controls beyond what Windows tells by itself.
namespace win32 {

class Accessibility {
public:
    // The system's accessibility property service, or none where the system has none:
    // the controls are then named and announced all the same, without the properties.
    Accessibility() noexcept;
    ~Accessibility();
    Accessibility(const Accessibility &) = delete;
    Accessibility &operator=(const Accessibility &) = delete;

    // `line` is a polite live region: a screen reader speaks its text when announce()
    // says it changed, without moving the focus.
    void makeLiveRegion(HWND line);
    void announce(HWND line) const;
    // An owner-drawn picture: a graphic named `name` (its window text, which it never draws).
    void namePicture(HWND picture, const std::string &name);
    // The properties set on `control` go with it; called before it is destroyed.
    void forget(HWND control);

private:
    IAccPropServices *services_ = nullptr;
};

} // namespace win32
