// The typed channel over the command server and the server's start and stop:
// outcomes reach the handler of their own request, in order, and the thread
// starts and stops deterministically however often and whatever it is doing.
#include "commandchannel.h"
#include "packet.h"
#include "serverudp.h"
#include "testsupport.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

QByteArray versionRequest()
{
    return Protocol::buildRequestHeader(Protocol::CommandQueryVersion, 1,
                                        Protocol::pinFromText(QStringLiteral("1234")), 0);
}

// A socket on 127.0.0.1 that answers each request with result code 0 after
// the 22-byte answer header, or stays silent.
class RawUnit : public QObject
{
public:
    explicit RawUnit(bool answering)
    {
        socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this, answering] {
            while (socket.hasPendingDatagrams()) {
                QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
                QHostAddress from;
                quint16 fromPort = 0;
                socket.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
                ++requests;
                if (!answering || datagram.size() < Protocol::HeaderSize)
                    continue;
                QByteArray answer = datagram.left(Protocol::HeaderSize);
                answer[1] = char(Protocol::Answer);
                answer.append(QByteArray(Protocol::AnswerHeaderSize - Protocol::HeaderSize, '\0'));
                answer.append(char(requests));
                socket.writeDatagram(answer, from, fromPort);
            }
        });
    }
    quint16 port() const { return socket.localPort(); }

    QUdpSocket socket;
    int requests = 0;
};

struct Server
{
    explicit Server(quint16 port = 0)
        : server(new ServerUDP(port, 5758, QHostAddress(QHostAddress::AnyIPv4), 0, -1, nullptr))
    {
        server->startAndWait();
        channel = std::make_unique<CommandChannel>(server.get());
    }
    ~Server()
    {
        channel.reset();
        server->stop();
        server->wait();
    }

    std::unique_ptr<ServerUDP> server;
    std::unique_ptr<CommandChannel> channel;
};

struct Outcome
{
    int tag = 0;
    qint32 error = 0;
    QByteArray answer;
};

} // namespace

class TestCommandChannel : public QObject
{
    Q_OBJECT

private slots:
    void outcomesReachTheirOwnHandlerInOrder();
    void handlerOfADestroyedContextIsSkipped();
    void directConnectionsSurviveACommand();
    void boundPortIsKnownAfterStart();
    void stopEndsARunningCommandAtOnce();
    void startAndStopRepeatedWithQueuedWork();
    void answersHeardAfterCancelDuringTraffic();
    void cancelRightAfterExecuteIsKept();
};

void TestCommandChannel::outcomesReachTheirOwnHandlerInOrder()
{
    RawUnit unit(true);
    Server s;
    QList<Outcome> outcomes;
    auto record = [&outcomes](int tag) {
        return [&outcomes, tag](qint32 error, const QByteArray &answer) {
            outcomes.append({tag, error, answer});
        };
    };
    const QString local = QStringLiteral("127.0.0.1");
    s.channel->execute(QStringLiteral(" ? "), 1, versionRequest(), nullptr, record(1));
    s.channel->execute(local, unit.port(), versionRequest(), nullptr, record(2));
    s.channel->execute(local, unit.port(), QByteArray(5, '\1'), nullptr, record(3));
    s.channel->execute(local, unit.port(), versionRequest(), nullptr, record(4));
    QCOMPARE(s.channel->pendingCount(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 4, 10000);
    QCOMPARE(s.channel->pendingCount(), 0);

    const QList<QPair<int, qint32>> expected {{1, Protocol::CommandBadDestination},
                                              {2, Protocol::CommandOk},
                                              {3, Protocol::CommandTooShort},
                                              {4, Protocol::CommandOk}};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(outcomes.at(i).tag, expected.at(i).first);
        QCOMPARE(outcomes.at(i).error, expected.at(i).second);
    }
    // Each answer is the unit's answer to that request: its running count.
    QCOMPARE(outcomes.at(1).answer.right(1), QByteArray(1, '\1'));
    QCOMPARE(outcomes.at(3).answer.right(1), QByteArray(1, '\2'));
    QVERIFY(outcomes.at(0).answer.isEmpty());
}

void TestCommandChannel::handlerOfADestroyedContextIsSkipped()
{
    RawUnit unit(true);
    Server s;
    auto context = std::make_unique<QObject>();
    int skipped = 0;
    QList<qint32> later;
    s.channel->execute(QStringLiteral("127.0.0.1"), unit.port(), versionRequest(), context.get(),
                       [&skipped](qint32, const QByteArray &) { ++skipped; });
    s.channel->execute(QStringLiteral("?"), 1, versionRequest(), nullptr,
                       [&later](qint32 error, const QByteArray &) { later.append(error); });
    context.reset();
    QTRY_COMPARE_WITH_TIMEOUT(later.size(), 1, 10000);
    QCOMPARE(later.first(), qint32(Protocol::CommandBadDestination));
    QCOMPARE(skipped, 0);
}

void TestCommandChannel::directConnectionsSurviveACommand()
{
    // A connection made to the outcome signal directly goes on hearing every
    // outcome, beside the channel's handlers.
    Server s;
    QList<qint32> heard;
    QObject::connect(
            s.server.get(), &ServerUDP::commandFinished, s.channel.get(),
            [&heard](quint64, qint32 error, const QByteArray &) { heard.append(error); },
            Qt::QueuedConnection);
    for (int i = 0; i < 3; ++i)
        s.channel->execute(QStringLiteral("?"), 1, versionRequest(), nullptr, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 3, 10000);
}

void TestCommandChannel::boundPortIsKnownAfterStart()
{
    Server ephemeral;
    QVERIFY(ephemeral.server->boundPort() != 0);

    // A port in use: the bind failure is reported and startAndWait still returns.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    ServerUDP busy(holder.localPort(), 5758, QHostAddress(QHostAddress::AnyIPv4), 0, -1, nullptr);
    QList<QString> errors;
    QObject::connect(
            &busy, &ServerUDP::error, this,
            [&errors](const QString &msg, const bool &reset) {
                if (reset)
                    errors.append(msg);
            },
            Qt::QueuedConnection);
    busy.startAndWait();
    QCOMPARE(busy.boundPort(), quint16(0));
    busy.stop();
    QVERIFY(busy.wait(5000));
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY(errors.first().startsWith(
            QStringLiteral("Открытие порта %1 команд: ").arg(holder.localPort())));
}

void TestCommandChannel::stopEndsARunningCommandAtOnce()
{
    // A silent unit would keep the command for 31.5 s; stop must not wait for it,
    // nor run the commands queued behind it.
    RawUnit unit(false);
    auto server = std::make_unique<ServerUDP>(0, 5758, QHostAddress(QHostAddress::AnyIPv4), 0, -1,
                                              nullptr);
    server->startAndWait();
    QList<qint32> outcomes;
    QObject::connect(
            server.get(), &ServerUDP::commandFinished, this,
            [&outcomes](quint64, qint32 error, const QByteArray &) { outcomes.append(error); },
            Qt::DirectConnection);
    CommandChannel channel(server.get());
    for (int i = 0; i < 3; ++i)
        channel.execute(QStringLiteral("127.0.0.1"), unit.port(), versionRequest(), nullptr,
                        nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(unit.requests >= 1, 5000);
    QElapsedTimer timer;
    timer.start();
    server->stop();
    QVERIFY(server->wait(5000));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!outcomes.isEmpty());
    for (qint32 error : qAsConst(outcomes))
        QCOMPARE(error, qint32(Protocol::CommandCancelled));
    QCOMPARE(unit.requests, 1);
}

void TestCommandChannel::startAndStopRepeatedWithQueuedWork()
{
    // Queued calls right after the start and a stop right after them, many
    // times over: nothing may be posted to a thread that has gone.
    RawUnit unit(true);
    for (int round = 0; round < 200; ++round) {
        auto server = std::make_unique<ServerUDP>(0, 5758, QHostAddress(QHostAddress::AnyIPv4), 0,
                                                  -1, nullptr);
        server->startAndWait();
        CommandChannel channel(server.get());
        channel.setRestart(true);
        channel.execute(QStringLiteral("127.0.0.1"), unit.port(), versionRequest(), nullptr,
                        nullptr);
        channel.readPendingDatagrams();
        if (round % 3 == 0)
            QCoreApplication::processEvents();
        server->stop();
        QVERIFY(server->wait(5000));
    }
}

void TestCommandChannel::answersHeardAfterCancelDuringTraffic()
{
    // A cancel ends a command while stray datagrams pour in; the pass that
    // follows the command reads them before their notification runs. The
    // next command must still hear its answer at once, every time.
    RawUnit silent(false);
    RawUnit answering(true);
    Server s;
    QUdpSocket stray;
    QVERIFY(stray.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QHostAddress local(QHostAddress::LocalHost);
    const QString host = QStringLiteral("127.0.0.1");
    for (int round = 0; round < 60; ++round) {
        QList<qint32> outcomes;
        auto record = [&outcomes](qint32 error, const QByteArray &) { outcomes.append(error); };
        const int before = silent.requests;
        s.channel->execute(host, silent.port(), versionRequest(), nullptr, record);
        QTRY_VERIFY_WITH_TIMEOUT(silent.requests > before, 5000);
        for (int i = 0; i < 20; ++i)
            stray.writeDatagram(QByteArray(13 + i, char(i)), local, s.server->boundPort());
        s.channel->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 5000);
        QCOMPARE(outcomes.first(), qint32(Protocol::CommandCancelled));

        s.channel->execute(host, answering.port(), versionRequest(), nullptr, record);
        // A socket that stopped notifying would hold the answer until the
        // whole schedule (31.5 s) had run out.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 5000);
        QCOMPARE(outcomes.at(1), qint32(Protocol::CommandOk));
    }
}

void TestCommandChannel::cancelRightAfterExecuteIsKept()
{
    // A cancel given at once after Execute, before the server thread may have
    // started the command, still ends it (a silent unit would keep it 31.5 s);
    // the request handed over after the cancel is not touched by it. With the
    // server thread busy with stray datagrams, the cancel often arrives first.
    RawUnit silent(false);
    RawUnit answering(true);
    Server s;
    QUdpSocket stray;
    QVERIFY(stray.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QString host = QStringLiteral("127.0.0.1");
    for (int round = 0; round < 40; ++round) {
        QList<qint32> outcomes;
        auto record = [&outcomes](qint32 error, const QByteArray &) { outcomes.append(error); };
        for (int i = 0; i < round % 4 * 50; ++i)
            stray.writeDatagram(QByteArray(13 + i % 7, char(i)),
                                QHostAddress(QHostAddress::LocalHost), s.server->boundPort());
        s.channel->execute(host, silent.port(), versionRequest(), nullptr, record);
        s.channel->cancel();
        s.channel->execute(host, answering.port(), versionRequest(), nullptr, record);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 5000);
        QCOMPARE(outcomes.at(0), qint32(Protocol::CommandCancelled));
        QCOMPARE(outcomes.at(1), qint32(Protocol::CommandOk));
    }
}

QTEST_GUILESS_MAIN(TestCommandChannel)
#include "tst_commandchannel.moc"
