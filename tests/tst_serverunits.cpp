// The command server with many units registering while its receiver is
// behind (the window busy for a moment): once the receiver catches up, it
// hears the newest registration of every unit, however many more units there
// are than the room kept for passing senders.
#include "datagramflood.h"
#include "packet.h"
#include "serverudp.h"

#include <QHash>
#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <memory>
#include <vector>

class TstServerUnits : public QObject
{
    Q_OBJECT

private slots:
    void everyUnitsNewestAfterTheReceiverCatchesUp_data();
    void everyUnitsNewestAfterTheReceiverCatchesUp();
};

void TstServerUnits::everyUnitsNewestAfterTheReceiverCatchesUp_data()
{
    QTest::addColumn<int>("units");
    QTest::newRow("100 units") << 100;
    QTest::newRow("1000 units") << 1000;
}

void TstServerUnits::everyUnitsNewestAfterTheReceiverCatchesUp()
{
    QFETCH(int, units);
    QObject context;
    ServerUDP server(0, 5758, QHostAddress(QHostAddress::AnyIPv4), 0, -1, nullptr);
    // The newest round reported of each unit (by its port; the round is the
    // registration's sequence number), and how many reports came in all.
    QHash<quint16, quint8> newest;
    int reports = 0;
    connect(
            &server, &ServerUDP::authorization, &context,
            [&](const QString &, const quint16 &port, const quint8 &, const QByteArray &datagram,
                const QDateTime &) {
                newest[port] = quint8(datagram.at(3)); // the round
                ++reports;
            },
            Qt::QueuedConnection);
    server.startAndWait();
    // The thread ends before the server goes, however the test ends.
    struct Stopper
    {
        ServerUDP &server;
        ~Stopper()
        {
            server.stop();
            server.wait();
        }
    } stopper {server};

    const QHostAddress local(QHostAddress::LocalHost);
    std::vector<std::unique_ptr<QUdpSocket>> sockets;
    for (int i = 0; i < units; ++i) {
        sockets.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(sockets.back()->bind(local, 0));
    }
    // Five rounds of registrations while this thread, the receiver, runs
    // none of its events: the units become regular ones, and all but the
    // first few dozen registrations wait.
    constexpr int Rounds = 5;
    for (int round = 1; round <= Rounds; ++round) {
        for (int i = 0; i < units; ++i)
            sockets[size_t(i)]->writeDatagram(
                    TestSupport::DatagramFlood::registration(quint16(i + 1), quint32(round)), local,
                    server.boundPort());
        QThread::msleep(30);
    }
    QThread::msleep(100);

    // Caught up: every unit's last registration has come through, and each
    // unit's waiting registrations were folded into its newest.
    const auto allNewest = [&] {
        if (newest.size() != units)
            return false;
        for (const quint8 mark : qAsConst(newest)) {
            if (mark != Rounds)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allNewest(), 10000);
    QVERIFY2(reports <= ServerUDP::MaxRegistrationsInFlight * Rounds + units,
             qPrintable(QString::number(reports)));
}

QTEST_GUILESS_MAIN(TstServerUnits)

#include "tst_serverunits.moc"
