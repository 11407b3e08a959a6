#pragma once

// Small helpers shared by the window's parts.

#include <QString>

class QWidget;

// Processes pending events, flushes the window system's output and processes
// pending events again, so that a change just made is drawn at once even when
// the GUI thread goes on working without returning to the event loop.
void processAndFlush();

// Flushes the window system's output only.
void flushWindowSystem();

// Font weight 75 (bold) or 50 (normal) for a widget's own font.
void setBold(QWidget *widget, bool bold);

// A modal critical message box titled "Ошибка" with one OK button;
// `advice`, when given, below the text (what the operator can do about it).
void showError(QWidget *parent, const QString &text, const QString &advice = QString());
