#pragma once

#include <QColor>
#include <QString>

class QApplication;

// The app's look: a dark palette and the shared colours.
namespace Theme {
inline const QColor background{0x11, 0x13, 0x16};
inline const QColor panel{0x1B, 0x20, 0x29};
inline const QColor textSecondary{0x9a, 0xa3, 0xb2};
inline const QColor accent{0x3e, 0xe6, 0xff};

// How wide the keyboard focus outline is, on controls and list items.
inline constexpr int focusRingWidth = 3;

// The app's style sheet: an accent frame on the text field that has the
// keyboard's focus.
QString styleSheet();

// Whether the user's last input was a key rather than a click or a touch,
// as a browser decides to show focus: moves of the focus that neither
// caused (a screen going away hands it on) show it as the user last did.
// Watched from the first call on.
bool keyboardInUse();

// From now on, a ring around the control that has the focus while the
// keyboard is in use: buttons, switches, sliders, combo boxes and any widget
// with the dynamic property "focusHalo" set to true; not after a click, and
// not on a control whose "focusHalo" is false (it shows focus itself).
// Screens style their buttons with their own sheets, so the ring is drawn
// beside the control rather than by a sheet. Once per application, however
// often called.
void showFocusHalos(QApplication &app);

// Palette, style sheet, window icon and focus halos.
void apply(QApplication &app);
} // namespace Theme
