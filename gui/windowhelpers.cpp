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

void processAndFlush()
{
    QCoreApplication::processEvents();
    flushWindowSystem();
    QCoreApplication::processEvents();
}

void setBold(QWidget *widget, bool bold)
{
    QFont font = widget->font();
    font.setWeight(bold ? 75 : 50);
    widget->setFont(font);
}

void showError(QWidget *parent, const QString &text, const QString &advice)
{
    if (advice.isEmpty()) {
        QMessageBox::critical(parent, QCoreApplication::translate("MainWindow", "Ошибка"), text,
                              QMessageBox::Ok);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("MainWindow", "Ошибка"),
                    text, QMessageBox::Ok, parent);
    box.setInformativeText(advice);
    box.exec();
}
