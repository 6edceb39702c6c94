#pragma once

#include "form/appearance.h"
#include "win32/win32_handles.h"

// The user's settings that change the window's look: high contrast and the system's
// colours, and Windows' text size (« Taille du texte »).
namespace win32 {

struct WindowLook {
    form::Colours colours;
    COLORREF window = RGB(255, 255, 255);
    COLORREF text = RGB(0, 0, 0);
    int textPercent = 100; // over the dpi: 100 as designed, up to 225
};

// The look the settings ask for now.
[[nodiscard]] WindowLook userLook();

// The brush of the window's background for `look`: the stock white one or the system's,
// neither of which is ever deleted.
[[nodiscard]] HBRUSH backgroundBrush(const WindowLook &look);

} // namespace win32
