#include "windowhelpers.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>

void processAndFlush()
{
    // Processes, waits until the window system has taken what was sent, and
    // processes again.
    QGuiApplication::sync();
}

void setBold(QWidget *widget, bool bold)
{
    QFont font = widget->font();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    widget->setFont(font);
}

void showError(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, QCoreApplication::translate("MainWindow", "Ошибка"), text,
                          QMessageBox::Ok);
}
