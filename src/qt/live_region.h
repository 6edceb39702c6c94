#pragma once

class QLabel;

namespace platform {

// A label a screen reader speaks when it changes, without the focus moving: a polite live
// region. Qt 6.4 has no such property; Orca speaks an object of role notification when it
// shows, so the label takes that role and each announcement says it showed again.
void makeLiveRegion(QLabel *label);
void announce(QLabel *label);

} // namespace platform
