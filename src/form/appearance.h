#pragma once

namespace form {

// The window's look as the user's settings make it, for both views. The described look
// (black text on white, the texts at their designed size) stays for everyone who has not
// asked the system for another one.

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};

// The contrast of two colours as accessibility guidelines measure it: 1 (the same
// luminance) to 21 (black on white).
[[nodiscard]] double contrastRatio(Rgb first, Rgb second);
// White text reads better on it than black.
[[nodiscard]] bool isDark(Rgb colour);

struct Colours {
    Rgb window = kWhite;
    Rgb text = kBlack;
    bool system = false;     // the system's colours, not the described white
    bool logoPlate = false;  // the logos, drawn for white, get a white plate of their own
};

// The described white, unless the user turned high contrast on or chose a dark scheme:
// then the system's window and text colours, when they can be read on each other.
[[nodiscard]] Colours windowColours(bool highContrast, Rgb systemWindow, Rgb systemText);

// The texts' scale for the user's text size (a percentage on Windows, the desktop's font
// size against the toolkit's default on Linux): 1 as designed, at most 2.25; never smaller.
[[nodiscard]] double textScale(double userSize, double designedSize);

} // namespace form
