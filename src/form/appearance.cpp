/*
 * Measures colour contrast from sRGB luminance, then picks the window's colours and the texts'
 * scale: windowColours and isDark both rest on contrastRatio, which rests on luminance.
 */
#include "form/appearance.h"

#include <algorithm>
#include <cmath>

namespace form {
namespace {

double linear(int channel)
{
    const double value = std::clamp(channel, 0, 255) / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(Rgb colour)
{
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

// Below this the system's pair is not text on a background any more (a scheme gone wrong).
constexpr double kReadable = 3.0;
constexpr double kMaxTextScale = 2.25;

} // namespace

double contrastRatio(Rgb first, Rgb second)
{
    const double a = luminance(first);
    const double b = luminance(second);
    // The 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

bool isDark(Rgb colour)
{
    return contrastRatio(colour, kWhite) > contrastRatio(colour, kBlack);
}

Colours windowColours(bool highContrast, Rgb systemWindow, Rgb systemText)
{
    if (!highContrast && !isDark(systemWindow))
        return {};
    if (contrastRatio(systemWindow, systemText) < kReadable)
        return {};
    return {systemWindow, systemText, true, isDark(systemWindow)};
}

double textScale(double userSize, double designedSize)
{
    // The negated tests also send NaN sizes to 1.
    if (!(userSize > 0) || !(designedSize > 0))
        return 1.0;
    // 120 / 96 gives 1.25; 80 / 96 is raised to 1; 300 / 100 stops at 2.25.
    return std::clamp(userSize / designedSize, 1.0, kMaxTextScale);
}

} // namespace form
