// The event list: time-stamped event lines and the trace of the command
// exchange with the door phone.
#include "mainwindow.h"

#include "windowhelpers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QListWidget>

#include "ui_mainwindow.h"

namespace {

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

// Inserts the line at the top when newest-first is checked, else at the end,
// and draws it at once, also when the caller goes on without the event loop.
void addLine(QCheckBox *newestFirst, QListWidget *list, const QString &line)
{
    const bool top = newestFirst->isChecked();
    auto *item = new QListWidgetItem(line);
    if (top)
        list->insertItem(0, item);
    else
        list->addItem(item);
    // The view lays out every item again after each insertion; a size fixed
    // once per line keeps that from measuring all the texts anew each time.
    const QModelIndex index = list->model()->index(top ? 0 : list->count() - 1, 0);
    item->setSizeHint(list->sizeHintForIndex(index));

    processAndFlush();
}

} // namespace

void MainWindow::logEvent(const QString &text)
{
    addLine(ui->cbFirst, ui->listEvents, QStringLiteral("[%1] %2").arg(timeStamp(), text));
}

void MainWindow::traceText(const QString &text)
{
    addLine(ui->cbFirst, ui->listEvents,
            QStringLiteral("[%1] <%2:%3> -> %4")
                    .arg(timeStamp(), deviceAddress(), QString::number(devicePort()), text));
}

void MainWindow::traceHex(bool sent, const QByteArray &datagram)
{
    const QString format =
            sent ? QStringLiteral("[%1] <%2:%3> <- 0x%4") : QStringLiteral("[%1] <%2:%3> -> 0x%4");
    addLine(ui->cbFirst, ui->listEvents,
            format.arg(timeStamp(), deviceAddress(), QString::number(devicePort()),
                       QString::fromLatin1(datagram.toHex().toUpper())));
}
