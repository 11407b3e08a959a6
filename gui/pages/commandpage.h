#pragma once

// The base of the command pages: each page builds its request with the
// command logic of protocol/, hands it to the command channel with its own
// answer handler attached for that one command, and shows what the answer
// means. The steps that every page shares live here: the registration check,
// the command state, the ID and PIN of the command bar, the trace of what was
// sent and received, and the report of a failure.

#include "statustexts.h"
#include "unitjobbase.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class CommandBar;
class CommandChannel;
class ConnectionPanel;
class EventLog;
class QWidget;

namespace Protocol {
class CommandFailure;
}

class CommandPage : public QObject
{
    Q_OBJECT

public:
    // What a page may reach besides its own widgets.
    struct Context
    {
        QWidget *window = nullptr; // parents the message boxes
        EventLog *log = nullptr;
        ConnectionPanel *connection = nullptr; // the channel and where commands go
        CommandBar *bar = nullptr; // command state, ID and PIN
    };
    using AnswerHandler = std::function<void(qint32 error, const QByteArray &answer)>;

    CommandPage(const Context &context, QObject *parent);

    // "Выполнить" on this page.
    virtual void execute() = 0;
    // The page's controls in their reading order.
    QList<QWidget *> tabChain() const { return chain; }

protected:
    const Context &context() const { return parts; }
    QWidget *window() const { return parts.window; }

    // In the any-door-phone mode a unit must have registered; otherwise
    // reports "Домофон не зарегистрирован.". True when the command may go.
    bool checkRegistered();
    // Command state 2 (busy) and 1 (ready).
    void begin();
    void finish();

    // The ID and PIN that requests carry, the time that stamps them.
    quint16 deviceId() const;
    quint32 pin() const;
    static qint64 now();

    // Hands the request to the command channel for the unit and traces it
    // once it is on its way; `handler` gets the outcome.
    void send(const QByteArray &request, AnswerHandler handler);
    // Where commands go and what they carry, for a job of the session; the
    // channel of the open connection (null when none).
    UnitAddress unitAddress() const;
    CommandChannel *channel() const;
    // Traces a job's request that went out (one to a usable destination).
    void traceSent(const UnitAddress &unit, const QByteArray &request);
    // Traces an answer that arrived (a time-out or cancel has none).
    void traceAnswer(qint32 error, const QByteArray &datagram);
    // The command's outcome for the status bar, before finish() and before
    // any message box; reportFailure() reports its own.
    void reportOutcome(StatusTexts::Outcome outcome);
    void reportSuccess() { reportOutcome(StatusTexts::Outcome::Done); }
    // The failure's text in a message box and, for transport and result-code
    // failures, as a line of the trace.
    void reportFailure(const Protocol::CommandFailure &failure);
    void showError(const QString &text);
    void setTabChain(const QList<QWidget *> &widgets) { chain = widgets; }

private:
    Context parts;
    QList<QWidget *> chain;
};
