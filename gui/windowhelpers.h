#pragma once

// Small helpers shared by the window's parts.

class QString;
class QWidget;

// Processes pending events, lets the window system take the window's output
// and processes pending events again, so that a change just made is drawn at
// once even when the GUI thread goes on working without returning to the
// event loop.
void processAndFlush();

// The bold or the normal font weight for a widget's own font.
void setBold(QWidget *widget, bool bold);

// A modal critical message box titled "Ошибка" with one OK button.
void showError(QWidget *parent, const QString &text);
