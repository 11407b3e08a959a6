#pragma once

// The base of the command pages: each page builds its request, hands it to
// the command channel with its own answer handler attached for that one
// command, and reads the answer. The steps that every page shares live here:
// the registration check, the command state, the request header with the
// command bar's ID and PIN, the trace of what was sent and received, and the
// checks and messages that every answer passes.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class CommandBar;
class ConnectionPanel;
class EventLog;
class QWidget;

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

protected:
    const Context &context() const { return parts; }
    QWidget *window() const { return parts.window; }

    // In the any-door-phone mode a unit must have registered; otherwise
    // reports "Домофон не зарегистрирован.". True when the command may go.
    bool checkRegistered();
    // Command state 2 (busy) and 1 (ready).
    void begin();
    void finish();

    // The 21-byte request header of `command` with the bar's ID and PIN and
    // the current time.
    QByteArray requestHeader(quint8 command) const;
    // Hands the request to the command channel for the unit; `handler` gets
    // its outcome. With `traced`, the request is traced once it is on its way.
    void send(const QByteArray &request, AnswerHandler handler, bool traced = true);

    // Traces an answer that arrived (with `traced`) and checks the transport
    // code, the answer's size and its result code, reporting a failure
    // itself. True when the page may read the answer.
    bool answerAccepted(qint32 error, const QByteArray &datagram, bool traced = true);
    // Report a failure and return false; true for code 0.
    bool checkTransportError(qint32 error);
    bool checkResultCode(quint8 code);
    // A text line of the trace: what an answer or a failure meant.
    void traceText(const QString &text);
    void showError(const QString &text);

private:
    Context parts;
};
