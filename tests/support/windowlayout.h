#pragma once

// Checks of the window's layout as it is shown: text that is cut (a widget
// smaller than its text needs), covered (two controls overlapping), off the
// screen, or out of reach (clipped with no scroll area to bring it into
// view).

#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace TestSupport {

// A rectangle of the window that shows text or takes input, with the
// widget it belongs to.
struct LayoutBox
{
    QWidget *widget;
    QRect rect; // in window coordinates
    QString what;
};

// Every shown control of the window (leaves of the widget tree: a spin box
// counts as one, not as its line edit) with the part of it that shows, and
// the titles of the group boxes.
QList<LayoutBox> layoutControls(QWidget *window);

// What is cut or covered on the window as it is shown now.
QStringList layoutFaults(QWidget *window);

// What the operator cannot reach: shown controls outside the screen's
// available area, and controls clipped away with no scroll area around
// them that shows at least two lines.
QStringList reachFaults(QWidget *window);

} // namespace TestSupport
