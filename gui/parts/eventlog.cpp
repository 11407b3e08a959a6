#include "eventlog.h"

#include "unitdestination.h"
#include "windowhelpers.h"

#include <QByteArray>
#include <QCheckBox>
#include <QDateTime>
#include <QListWidget>
#include <QPushButton>

#include "ui_mainwindow.h"

namespace {

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

} // namespace

EventLog::EventLog(const Ui::MainWindow &form, QObject *parent)
    : QObject(parent)
    , list(form.listEvents)
    , newestFirst(form.cbFirst)
{
    connect(form.btnClearLog, &QPushButton::clicked, list, &QListWidget::clear);
}

void EventLog::setDestination(const UnitDestination *destination)
{
    this->destination = destination;
}

QString EventLog::peer() const
{
    if (!destination)
        return QStringLiteral("?:0");
    return QStringLiteral("%1:%2").arg(destination->unitAddress(),
                                       QString::number(destination->unitPort()));
}

void EventLog::addLine(const QString &line)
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
}

void EventLog::logEvent(const QString &text)
{
    addLine(QStringLiteral("[%1] %2").arg(timeStamp(), text));
    processAndFlush();
}

void EventLog::traceText(const QString &text)
{
    addLine(QStringLiteral("[%1] <%2> -> %3").arg(timeStamp(), peer(), text));
    processAndFlush();
}

void EventLog::traceHex(bool sent, const QByteArray &datagram)
{
    const QString format =
            sent ? QStringLiteral("[%1] <%2> <- 0x%3") : QStringLiteral("[%1] <%2> -> 0x%3");
    addLine(format.arg(timeStamp(), peer(), QString::fromLatin1(datagram.toHex().toUpper())));
    processAndFlush();
}

void EventLog::addRegistration(const QString &line)
{
    addLine(line);
}
