#pragma once

// Small helpers shared by the window's parts.

#include <QColor>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QKeySequence;
class QWidget;

template<typename T>
class QList;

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
