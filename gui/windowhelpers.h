#pragma once

// Small helpers shared by the window's parts.

class QString;
class QWidget;

// Flushes the window system's output only.
void flushWindowSystem();

// Font weight 75 (bold) or 50 (normal) for a widget's own font.
void setBold(QWidget *widget, bool bold);

// A modal critical message box titled "Ошибка" with one OK button.
void showError(QWidget *parent, const QString &text);
