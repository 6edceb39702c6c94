#pragma once

#include <QFont>

namespace platform {

// The dialog's font (Tahoma, 11 pixels high) and the bold caption font
// ("MS Sans Serif"), registered from the Wine font folder where the system lacks them;
// `scale` is the user's text size over the designed one.
[[nodiscard]] QFont dialogFont(double scale = 1.0);
[[nodiscard]] QFont captionFont(double scale = 1.0);

} // namespace platform
