// What the command server tells its receiver besides answers: registrations
// under a flood (bounded, the regular unit's newest one never crowded out),
// the progress of a command's transmissions, and registrations that the
// listening filter drops.
#include "commandchannel.h"
#include "datagramflood.h"
#include "packet.h"
#include "serverudp.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

// A registration of unit `id` whose byte 37 (the power value) carries `mark`.
QByteArray registration(quint16 id, quint8 mark)
{
    QByteArray datagram(Protocol::RegistrationMinSize, '\0');
    datagram[0] = char(Protocol::ProtocolVersion);
    datagram[1] = char(Protocol::Registration);
    datagram[7] = char(id & 0xff);
    datagram[8] = char(id >> 8);
    datagram[37] = char(mark);
    return datagram;
}

struct Server
{
    Server(const QHostAddress &filter = QHostAddress(QHostAddress::AnyIPv4), int idFilter = -1)
        : server(new ServerUDP(0, 5758, filter, 0, idFilter, nullptr))
    {
        QObject::connect(
                server.get(), &ServerUDP::authorization, &context,
                [this](const QString &host, const quint16 &port, const quint8 &,
                       const QByteArray &datagram, const QDateTime &) {
                    reported.append({host, port, datagram});
                },
                Qt::QueuedConnection);
        server->startAndWait();
    }
    ~Server()
    {
        server->stop();
        server->wait();
    }

    struct Reported
    {
        QString host;
        quint16 port;
        QByteArray datagram;
    };

    QObject context;
    std::unique_ptr<ServerUDP> server;
    QList<Reported> reported;
};

} // namespace

class TestServerFlow : public QObject
{
    Q_OBJECT

private slots:
    void floodWhileTheReceiverIsBusy();
    void progressOfTransmissions();
    void filteredRegistrationsCounted();
    void filteredRegistrationsBatched();
};

void TestServerFlow::floodWhileTheReceiverIsBusy()
{
    // The receiving thread does not run its events while 6000 registrations
    // arrive from 3000 passing senders and one unit registering again and again.
    Server s;
    const QHostAddress local(QHostAddress::LocalHost);
    QUdpSocket unit;
    QVERIFY(unit.bind(local, 0));
    std::vector<std::unique_ptr<QUdpSocket>> senders;
    for (int i = 0; i < 50; ++i) {
        senders.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(senders.back()->bind(local, 0));
    }
    // Sockets are bound anew each round: each bind is a new source.
    quint8 unitMark = 0;
    for (int round = 0; round < 60; ++round) {
        for (auto &sender : senders) {
            sender->close();
            QVERIFY(sender->bind(local, 0));
            sender->writeDatagram(registration(7, 1), local, s.server->boundPort());
        }
        unit.writeDatagram(registration(42, ++unitMark), local, s.server->boundPort());
        QThread::msleep(2);
    }
    // Every registration is acknowledged, the unit's too.
    int acks = 0;
    QElapsedTimer timer;
    timer.start();
    while (acks < 60 && timer.elapsed() < 10000) {
        if (!unit.waitForReadyRead(100))
            continue;
        while (unit.hasPendingDatagrams()) {
            QByteArray ack(int(unit.pendingDatagramSize()), '\0');
            unit.readDatagram(ack.data(), ack.size());
            acks += ack.size() == Protocol::RegistrationAckSize ? 1 : 0;
        }
    }
    QCOMPARE(acks, 60);

    // Now the receiver catches up: far fewer reports than registrations, and
    // the unit's newest registration among them.
    const auto newestOfUnit = [&s, &unit]() -> quint8 {
        for (auto it = s.reported.crbegin(); it != s.reported.crend(); ++it) {
            if (it->port == unit.localPort())
                return quint8(it->datagram.at(37));
        }
        return 0;
    };
    QTRY_COMPARE_WITH_TIMEOUT(newestOfUnit(), unitMark, 10000);
    QTest::qWait(300);
    QVERIFY2(s.reported.size() <= ServerUDP::MaxRegistrationsInFlight + 512,
             qPrintable(QString::number(s.reported.size())));
    QVERIFY(s.reported.size() >= ServerUDP::MaxRegistrationsInFlight);

    // With the receiver keeping up, every registration is reported again.
    const int before = s.reported.size();
    for (int i = 0; i < 20; ++i) {
        unit.writeDatagram(registration(42, quint8(100 + i)), local, s.server->boundPort());
        QTest::qWait(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(s.reported.size(), before + 20, 5000);
    QCOMPARE(quint8(s.reported.last().datagram.at(37)), quint8(119));
}

void TestServerFlow::progressOfTransmissions()
{
    // A unit that answers the second transmission with result code 1 ("wait"),
    // then falls silent: transmissions 1 and 2 wait 500 and 1000 ms, the busy
    // answer extends the wait by 4000 ms without a transmission.
    QUdpSocket unit;
    QVERIFY(unit.bind(QHostAddress(QHostAddress::LocalHost), 0));
    int requests = 0;
    connect(&unit, &QUdpSocket::readyRead, this, [&unit, &requests] {
        while (unit.hasPendingDatagrams()) {
            QByteArray request(int(unit.pendingDatagramSize()), '\0');
            QHostAddress from;
            quint16 fromPort = 0;
            unit.readDatagram(request.data(), request.size(), &from, &fromPort);
            if (++requests != 2)
                continue;
            QByteArray answer = request.left(Protocol::HeaderSize);
            answer[1] = char(Protocol::Answer);
            answer.append(char(Protocol::ResultBusy));
            answer.append(QByteArray(8, '\0'));
            unit.writeDatagram(answer, from, fromPort);
        }
    });
    Server s;
    CommandChannel channel(s.server.get());
    QList<QPair<int, int>> progress;
    connect(&channel, &CommandChannel::progress, this,
            [&progress](int transmission, int timeoutMs) {
                progress.append({transmission, timeoutMs});
            });
    QList<qint32> outcomes;
    channel.execute(QStringLiteral("127.0.0.1"), unit.localPort(),
                    Protocol::buildRequestHeader(Protocol::CommandQueryVersion, 1, 0, 0), nullptr,
                    [&outcomes](qint32 error, const QByteArray &) { outcomes.append(error); });
    QTRY_COMPARE_WITH_TIMEOUT(progress.size(), 3, 5000);
    channel.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 5000);
    QCOMPARE(outcomes.first(), qint32(Protocol::CommandCancelled));
    const QList<QPair<int, int>> expected {{1, 500}, {2, 1000}, {2, 4000}};
    QCOMPARE(progress, expected);
}

void TestServerFlow::filteredRegistrationsCounted()
{
    // Listening for ID 42: registrations of ID 7 arrive, are counted and the
    // last one is remembered; ID 42 is reported and not counted.
    Server s(QHostAddress(QHostAddress::AnyIPv4), 42);
    QUdpSocket other;
    QUdpSocket wanted;
    const QHostAddress local(QHostAddress::LocalHost);
    QVERIFY(other.bind(local, 0));
    QVERIFY(wanted.bind(local, 0));
    for (int i = 0; i < 3; ++i)
        other.writeDatagram(registration(7, 1), local, s.server->boundPort());
    wanted.writeDatagram(registration(42, 1), local, s.server->boundPort());
    // Non-registrations from other sources are not registrations dropped.
    other.writeDatagram(QByteArray(20, '\x05'), local, s.server->boundPort());
    QTRY_COMPARE_WITH_TIMEOUT(s.reported.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(s.server->filteredRegistrationCount(), quint64(3), 5000);
    const ServerUDP::FilteredRegistration last = s.server->lastFilteredRegistration();
    QCOMPARE(last.port, other.localPort());
    QCOMPARE(last.deviceId, quint16(7));
    QCOMPARE(QHostAddress(last.host).isEqual(local, QHostAddress::TolerantConversion), true);
}

void TestServerFlow::filteredRegistrationsBatched()
{
    // Listening for an ID no flood registration carries: every one of them
    // is dropped. They reach the receiver as batches, the newest of each
    // source, never acknowledged, and however long the receiver is busy at
    // most one batch waits for it.
    Server s(QHostAddress(QHostAddress::AnyIPv4), 65000);
    int batches = 0;
    int largest = 0;
    bool duplicates = false;
    QObject::connect(
            s.server.get(), &ServerUDP::registrationsFiltered, &s.context,
            [&](const QVector<ServerUDP::FilteredRegistration> &batch) {
                ++batches;
                largest = std::max(largest, batch.size());
                QSet<QString> sources;
                for (const ServerUDP::FilteredRegistration &one : batch)
                    sources.insert(one.host + QLatin1Char(':') + QString::number(one.port));
                duplicates = duplicates || sources.size() != batch.size();
            },
            Qt::QueuedConnection);
    QUdpSocket unit;
    const QHostAddress local(QHostAddress::LocalHost);
    QVERIFY(unit.bind(local, 0));

    TestSupport::DatagramFlood::Plan plan;
    plan.commandPort = s.server->boundPort();
    plan.soundPort = plan.commandPort;
    plan.kind = TestSupport::DatagramFlood::Kind::Registrations;
    plan.count = 4000000;
    plan.maxMs = 2000;
    plan.sources = 50;
    plan.perMs = 20;
    TestSupport::DatagramFlood flood;
    QVERIFY(flood.start(plan));
    // The receiver busy for a second: nothing is taken from its queue.
    QThread::msleep(1000);
    unit.writeDatagram(registration(7, 1), local, s.server->boundPort());
    QThread::msleep(300);
    QCoreApplication::sendPostedEvents(&s.context, QEvent::MetaCall);
    QCOMPARE(batches, 1);
    // Then taking what comes: a batch a tenth of a second at most.
    QElapsedTimer elapsed;
    elapsed.start();
    while (flood.isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 ms = elapsed.elapsed();
    flood.wait();
    QTRY_VERIFY_WITH_TIMEOUT(s.server->lastFilteredRegistration().deviceId != 0, 1000);
    const QString figures = QStringLiteral("%1 batches in %2 ms, largest %3, %4 sent, %5 dropped")
                                    .arg(batches)
                                    .arg(ms)
                                    .arg(largest)
                                    .arg(flood.sent())
                                    .arg(s.server->filteredRegistrationCount());
    qInfo("%s", qPrintable(figures));
    QVERIFY2(batches >= 2, qPrintable(figures));
    QVERIFY2(batches <= 2 + ms / ServerUDP::FilteredBatchMs + 1, qPrintable(figures));
    QVERIFY2(largest <= plan.sources + 1, qPrintable(figures));
    QVERIFY2(!duplicates, qPrintable(figures));
    QVERIFY2(s.server->filteredRegistrationCount() > quint64(batches), qPrintable(figures));
    QVERIFY(s.reported.isEmpty());
    // The unit of another ID was not acknowledged.
    QTest::qWait(200);
    QVERIFY(!unit.hasPendingDatagrams());
}

QTEST_GUILESS_MAIN(TestServerFlow)
#include "tst_serverflow.moc"
