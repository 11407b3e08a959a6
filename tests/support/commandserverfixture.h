#pragma once

// A command server on a free local port with its typed channel, as the
// window or the command-line tool runs it, and a raw door phone: a socket on
// 127.0.0.1 whose answers the test writes by hand, for faults that the
// simulator is too well-behaved to show.

#include "commandchannel.h"
#include "serverudp.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUdpSocket>

#include <functional>
#include <memory>

namespace TestSupport {

// Simulator arguments: register with 127.0.0.1:serverPort every 200 ms, no audio.
QStringList simRegisteringTo(quint16 serverPort, const QStringList &extra = QStringList());

class CommandServerFixture
{
public:
    // Binds the any-address on `port` (0: a free one) and starts the thread.
    explicit CommandServerFixture(
            quint16 port = 0, quint16 soundPort = 5758,
            const RetransmissionSchedule &schedule = RetransmissionSchedule());
    ~CommandServerFixture();

    ServerUDP *server() const { return commandServer.get(); }
    CommandChannel *channel() const { return commandChannel.get(); }
    quint16 port() const { return commandServer->boundPort(); }

    struct Outcome
    {
        bool arrived = false; // false: no outcome within the wait
        qint32 error = 0;
        QByteArray answer;
    };
    // One request through the channel, waiting for its outcome while the
    // events flow.
    Outcome run(const QString &host, quint16 port, const QByteArray &request,
                int timeoutMs = 40000);

private:
    std::unique_ptr<ServerUDP> commandServer;
    std::unique_ptr<CommandChannel> commandChannel;
};

class RawDoorPhone : public QObject
{
    Q_OBJECT

public:
    // The answers to one request: every datagram returned goes back to the
    // request's source, in order. An empty list answers nothing.
    using Responder = std::function<QList<QByteArray>(const QByteArray &request)>;

    explicit RawDoorPhone(QObject *parent = nullptr);
    void setResponder(Responder responder) { respond = std::move(responder); }

    quint16 port() const { return socket.localPort(); }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QList<QByteArray> requests() const { return received; }
    QList<QByteArray> acknowledgements() const { return acks; }

    // Sends a 43-byte registration (ID, PIN "1234", type) to the server port.
    void registerWith(quint16 serverPort, quint16 deviceId = 1, quint8 hardwareType = 1);

    // The answer to `request` with `result`, its payload after the 22-byte header.
    static QByteArray answerTo(const QByteArray &request, quint8 result,
                               const QByteArray &payload = QByteArray());

signals:
    void requestReceived(const QByteArray &request);

private:
    void readPending();

    QUdpSocket socket;
    Responder respond;
    QList<QByteArray> received;
    QList<QByteArray> acks;
    quint32 registrationSequence = 0;
};

} // namespace TestSupport
