#pragma once

// The event list ("События"): time-stamped lines of what happened, the trace
// of the command exchange with the door phone and the registrations. New
// lines go to the top while "Сначала новые события" is checked, else to the
// bottom; "Очистить" empties the list.

#include <QObject>
#include <QString>

class QByteArray;
class QCheckBox;
class QListWidget;
class UnitDestination;

namespace Ui {
class MainWindow;
}

class EventLog : public QObject
{
    Q_OBJECT

public:
    // Takes listEvents, cbFirst and btnClearLog from the form.
    EventLog(const Ui::MainWindow &form, QObject *parent);

    // The door phone's address and port that trace lines show.
    void setDestination(const UnitDestination *destination);

    // "[time] text", drawn at once.
    void logEvent(const QString &text);
    // "[time] <address:port> -> text": what an answer or a failure meant.
    void traceText(const QString &text);
    // "[time] <address:port> <- 0x…" for a datagram sent to the door phone
    // (`sent`), "-> 0x…" for one received from it; upper-case hexadecimal.
    void traceHex(bool sent, const QByteArray &datagram);
    // A registration line, already formatted with its own time; it is drawn
    // with the next pass of the event loop.
    void addRegistration(const QString &line);

private:
    void addLine(const QString &line);
    QString peer() const;

    QListWidget *list;
    QCheckBox *newestFirst;
    const UnitDestination *destination = nullptr;
};
