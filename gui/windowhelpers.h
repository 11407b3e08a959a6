#pragma once

// Small helpers shared by the window's parts.

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <initializer_list>

class QAbstractButton;
class QKeySequence;
class QTabWidget;

// The child of `container` that the form names `name`. A part asks only for
// children that its container has: a missing one is a fault of the program.
template<typename T>
T *namedChild(const QWidget *container, const char *name)
{
    T *child = container->findChild<T *>(QLatin1String(name));
    if (!child)
        qFatal("%s has no child %s", qPrintable(container->objectName()), name);
    return child;
}

// The children of `container` of these names, in this order.
QList<QWidget *> namedChildren(const QWidget *container, std::initializer_list<const char *> names);

// The arrows that scroll a row of tabs take no focus: the tabs take it, and
// the arrow keys move along them.
void keepTabArrowsUnfocused(QTabWidget *tabs);

// Tab moves the focus along `chain`, in its order.
void chainTabOrder(const QList<QWidget *> &chain);

// The bold or the normal font weight for a widget's own font.
void setBold(QWidget *widget, bool bold);

// A modal critical message box titled "Ошибка" with one OK button;
// `advice`, when given, below the text (what the operator can do about it).
void showError(QWidget *parent, const QString &text, const QString &advice = QString());

// Clicks `button` on each of `keys` (anywhere in its window) while it is
// shown and enabled, and names the keys in its tool tip after `action`.
// Ctrl+Return also answers to Ctrl+Enter of the keypad.
void bindKeys(QAbstractButton *button, const QList<QKeySequence> &keys, const QString &action);

// Contrast of two colours as the ratio of their relative luminances (1 for
// equal colours, 21 for black on white).
double contrastRatio(const QColor &a, const QColor &b);
// `wanted`, or the nearest colour on its way to black or white (whichever
// stands further from `background`) that reads on `background` with at
// least `ratio` of contrast: a red stays a red on a light and on a dark
// palette.
QColor legibleColour(const QColor &wanted, const QColor &background, double ratio = 4.5);
// The failures' colour (a dark red on light backgrounds) as it reads on the
// `role` of `widget`'s palette.
QColor failureColour(const QWidget *widget, QPalette::ColorRole role = QPalette::Base);
