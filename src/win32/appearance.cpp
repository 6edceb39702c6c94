/*
 * Reads the user's display settings (high contrast, the system's window and text colours, and the
 * text-size percentage in the registry) and gathers them into a WindowLook. The form layer chooses
 * the colours and the scale; this code only converts between COLORREF and form::Rgb around those
 * calls. userLook() rebuilds the whole look each time it is called, and backgroundBrush() then
 * picks a brush from that result.
 */
#include "win32/appearance.h"

#include <windowsx.h>

namespace win32 {
namespace {

// Splits a COLORREF into its three 8-bit channels so the form layer's colour rules can work on
// them.
form::Rgb rgbOf(COLORREF colour) { return {GetRValue(colour), GetGValue(colour), GetBValue(colour)}; }

COLORREF colourOf(form::Rgb colour)
{
    // Each channel is cast to BYTE before RGB packs the three back into one COLORREF.
    return RGB(static_cast<BYTE>(colour.red), static_cast<BYTE>(colour.green), static_cast<BYTE>(colour.blue));
}

bool highContrastOn()
{
    HIGHCONTRASTW highContrast{};
    highContrast.cbSize = sizeof(highContrast);
    // Yields false when the query fails as well as when high contrast is off, so a failing call
    // leaves the ordinary colours.
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(highContrast), &highContrast, 0)
        && (highContrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// Settings > Accessibility > Text size, a percentage; 100 where it was never set.
int textScalePercent()
{
    DWORD percent = 0;
    DWORD size = sizeof(percent);
    // Any failure gives 100, whether the value is missing or is not a DWORD.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor", RRF_RT_REG_DWORD,
                     nullptr, &percent, &size)
        != ERROR_SUCCESS)
        return 100;
    // textScale against 100 keeps the factor between 1.0 and 2.25, as the tests below show. So 500
    // gives 225 and 80 gives 100, and adding 0.5 rounds to the nearest percent.
    return static_cast<int>(form::textScale(percent, 100) * 100 + 0.5);
}

} // namespace

WindowLook userLook()
{
    WindowLook look;
    // The window's own colours, as a high-contrast theme or a classic dark scheme sets them.
    look.colours = form::windowColours(highContrastOn(), rgbOf(GetSysColor(COLOR_WINDOW)),
                                       rgbOf(GetSysColor(COLOR_WINDOWTEXT)));
    look.window = colourOf(look.colours.window);
    look.text = colourOf(look.colours.text);
    look.textPercent = textScalePercent();
    return look;
}

HBRUSH backgroundBrush(const WindowLook &look)
{
    // System colours get the system's COLOR_WINDOW brush. Otherwise the window keeps the described
    // black-on-white look with the stock white brush.
    return look.colours.system ? GetSysColorBrush(COLOR_WINDOW) : GetStockBrush(WHITE_BRUSH);
}

} // namespace win32
