/*
 * Inspects a laid-out window and describes the layout faults as lines of text; an empty list means
 * that none was found. shownControls() collects the controls as rectangles in window coordinates,
 * and both checks work from that list. layoutFaults() takes what is visible, compares widgets with
 * the room their text needs and then tests the rectangles pairwise for overlap. reachFaults() asks
 * for clipped controls as well and checks them against the screen and the scroll areas. The window
 * has to be shown first, as hidden widgets are left out.
 */
#include "windowlayout.h"

#include "parts/elidedlabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>

namespace TestSupport {

namespace {

// isVisible() stays true for a control scrolled out of view; clipping is dealt with separately
// through visibleRegion().
bool isShown(const QWidget *widget)
{
    return widget->isVisible() && widget->width() > 0 && widget->height() > 0;
}

QString nameOf(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The title's rectangle of a group box, in window coordinates.
QRect groupTitle(QGroupBox *group, QWidget *window)
{
    // The style draws the title and no child widget stands for it, so its place is asked from the
    // style with an option filled in by hand.
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = group->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                       QStyle::SC_GroupBoxLabel, group);
    return QRect(group->mapTo(window, title.topLeft()), title.size());
}

// What must not be cut: the widget's text needs this much room.
QSize neededSize(QWidget *widget)
{
    // An invalid QSize() means that nothing is demanded, and layoutFaults() then skips the size
    // test. The order of the cases matters: a QPushButton is also a QAbstractButton, so it has to
    // be tested first.
    if (auto *label = qobject_cast<ElidedLabel *>(widget)) {
        // It shortens its text when short of room: it must not need to.
        if (label->shownText() != label->text())
            return QSize(label->sizeHint().width(), label->height());
        return QSize();
    }
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        // A wrapped label trades height for width, so no single size can be demanded of it.
        if (label->wordWrap() || label->text().isEmpty())
            return QSize();
        return label->minimumSizeHint();
    }
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        // The style's least button width is no text of its own.
        if (button->text().isEmpty())
            return QSize();
        // A text 60 pixels wide with a margin of 8 needs 68 pixels, and one line of the font in
        // height.
        const QFontMetrics metrics(button->font());
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        return QSize(metrics.horizontalAdvance(button->text()) + margin, metrics.height());
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return QSize();
        return button->minimumSizeHint();
    }
    if (qobject_cast<QSpinBox *>(widget) || qobject_cast<QProgressBar *>(widget))
        return widget->minimumSizeHint();
    return QSize();
}

// True when the combo box shows its current item's whole text.
bool showsWholeText(QComboBox *combo)
{
    // The edit field leaves out the arrow, so a text of 120 pixels in a field of 110 is cut even
    // if the whole box is 130 wide.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.currentText = combo->currentText();
    option.editable = combo->isEditable();
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    return QFontMetrics(combo->font()).horizontalAdvance(combo->currentText()) <= field.width();
}

// Every shown control of the window, leaves of the widget tree only (a
// spin box counts as one, not as its line edit).
QList<LayoutBox> shownControls(QWidget *window, bool clipped)
{
    QList<LayoutBox> boxes;
    const auto widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // findChildren() also descends into child dialogs and popups, which are windows of their
        // own with other coordinates.
        if (!isShown(widget) || widget->window() != window)
            continue;
        const bool control = qobject_cast<QLabel *>(widget)
                || qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget)
                || qobject_cast<QSpinBox *>(widget) || qobject_cast<QSlider *>(widget)
                || qobject_cast<QProgressBar *>(widget)
                || (qobject_cast<QLineEdit *>(widget)
                    && !qobject_cast<QAbstractSpinBox *>(widget->parentWidget())
                    && !qobject_cast<QComboBox *>(widget->parentWidget()));
        // The tab bars' scroll buttons and the like belong to their owners.
        if (!control || qobject_cast<QTabBar *>(widget->parentWidget())
            || qobject_cast<QAbstractSpinBox *>(widget->parentWidget()))
            continue;
        // Only what shows: a scroll area clips its contents.
        const QRect shown = clipped ? widget->rect() : widget->visibleRegion().boundingRect();
        // With `clipped` a control scrolled wholly away keeps its full rectangle and stays in the
        // list for reachFaults(); without it the visible region is empty and the control drops
        // out.
        if (shown.isEmpty())
            continue;
        // Shifted from the widget's own coordinates, so that controls under different parents can
        // be compared: (0,0 80x20) in a widget at (30,40) becomes (30,40 80x20).
        boxes.append(
                {widget, shown.translated(widget->mapTo(window, QPoint(0, 0))), nameOf(widget)});
    }
    // The rectangle covers the title, while the widget is the whole group box. Both checks
    // therefore skip group boxes where they measure the widget itself.
    const auto groups = window->findChildren<QGroupBox *>();
    for (QGroupBox *group : groups) {
        if (isShown(group) && !group->title().isEmpty())
            boxes.append({group, groupTitle(group, window), nameOf(group) + " title"});
    }
    return boxes;
}

} // namespace

QList<LayoutBox> layoutControls(QWidget *window)
{
    return shownControls(window, false);
}

QStringList layoutFaults(QWidget *window)
{
    QStringList faults;
    const QList<LayoutBox> boxes = layoutControls(window);
    for (const LayoutBox &box : boxes) {
        if (qobject_cast<QGroupBox *>(box.widget))
            continue;
        if (auto *combo = qobject_cast<QComboBox *>(box.widget)) {
            if (!showsWholeText(combo))
                faults << QStringLiteral("%1 cut: \"%2\" in %3 pixels")
                                  .arg(box.what, combo->currentText())
                                  .arg(combo->width());
            continue;
        }
        const QSize needed = neededSize(box.widget);
        if (needed.isValid()
            && (box.widget->width() < needed.width() || box.widget->height() < needed.height()))
            faults << QStringLiteral("%1 cut: %2x%3 of %4x%5")
                              .arg(box.what)
                              .arg(box.widget->width())
                              .arg(box.widget->height())
                              .arg(needed.width())
                              .arg(needed.height());
    }
    for (int i = 0; i < boxes.size(); ++i) {
        // Starting after i compares each pair once, so an overlap is reported once.
        for (int j = i + 1; j < boxes.size(); ++j) {
            const LayoutBox &a = boxes.at(i);
            const LayoutBox &b = boxes.at(j);
            if (a.widget == b.widget || a.widget->isAncestorOf(b.widget)
                || b.widget->isAncestorOf(a.widget))
                continue;
            // A group's title may cover its own frame, never its contents.
            if (!a.rect.intersects(b.rect))
                continue;
            // Touching edges are no overlap: a box at x 0 with width 10 ends at pixel 9, and a
            // neighbour may start at 10.
            faults << QStringLiteral("%1 overlaps %2").arg(a.what, b.what);
        }
    }
    return faults;
}

QStringList reachFaults(QWidget *window)
{
    QStringList faults;
    const QRect screen = window->screen()->availableGeometry();
    const QList<LayoutBox> boxes = shownControls(window, true);
    for (const LayoutBox &box : boxes) {
        if (qobject_cast<QGroupBox *>(box.widget))
            continue;
        // For a control that shows in part, the visible part alone has to lie on the screen.
        const QRect shown = box.widget->visibleRegion().boundingRect();
        if (!shown.isEmpty()) {
            const QRect global(box.widget->mapToGlobal(shown.topLeft()), shown.size());
            if (!screen.contains(global))
                faults << QStringLiteral("%1 off the screen: (%2,%3 %4x%5) outside (%6,%7 %8x%9)")
                                  .arg(box.what)
                                  .arg(global.x())
                                  .arg(global.y())
                                  .arg(global.width())
                                  .arg(global.height())
                                  .arg(screen.x())
                                  .arg(screen.y())
                                  .arg(screen.width())
                                  .arg(screen.height());
            continue;
        }
        // Clipped away: a scroll area must be able to bring it into view.
        QAbstractScrollArea *area = nullptr;
        // Stops at the nearest scroll area around the control; outer ones are not looked at.
        for (QWidget *parent = box.widget->parentWidget(); parent && !area;
             parent = parent->parentWidget())
            area = qobject_cast<QAbstractScrollArea *>(parent);
        const int lines = 2 * box.widget->fontMetrics().height();
        const QWidget *viewport = area ? area->viewport() : nullptr;
        // The part of the viewport on the screen is what counts. With a font height of 15, two
        // lines are 30 pixels: a viewport 100 high with 20 on the screen leaves the control out of
        // reach, as does having no scroll area.
        const QRect view = viewport
                ? QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()).intersected(screen)
                : QRect();
        if (!viewport || !viewport->isVisible() || view.height() < lines)
            faults << QStringLiteral("%1 out of reach").arg(box.what);
    }
    return faults;
}

} // namespace TestSupport
