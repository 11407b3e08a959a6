#include "windowhelpers.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFont>
#include <QMessageBox>
#include <QWidget>

void flushWindowSystem()
{
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->flush();
}

void setBold(QWidget *widget, bool bold)
{
    QFont font = widget->font();
    font.setWeight(bold ? 75 : 50);
    widget->setFont(font);
}

void showError(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, QCoreApplication::translate("MainWindow", "Ошибка"), text,
                          QMessageBox::Ok);
}
