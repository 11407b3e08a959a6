#pragma once

// What the window needs of the toolkit that Qt 5 and Qt 6 spell differently:
// the only place in gui/ that asks which one the program is built with.

#include <QString>

namespace ToolkitVersion {

// Scaling by the screen's density, the same under both: the form is drawn
// scaled as a whole, by a whole factor (1.5 rounds to 2), so its fixed sizes
// and margins grow with the fonts instead of cutting them, and pixmaps are
// drawn at the screen's density. On X11, Qt 5 reads the density from the
// screen's size and the fonts' setting (Xft.dpi), Qt 6 from the latter
// alone, as the desktop's other Qt 6 programs do. Call before the
// application object exists.
void setHighDpiScaling();

// Where the Qt translations package of this Qt version puts its catalogues
// (qttranslations5-l10n, qt6-translations-l10n).
QString translationsDirectory();

} // namespace ToolkitVersion
