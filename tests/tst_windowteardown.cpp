// A window that goes while connected: destroyed without a close (the program
// quit without one) or closed first, also with a command still waiting for
// its answer; its worker threads end with it, its ports are free again and
// nothing asks the operator anything. And a window closed right after a
// reconnect, again and again.

#include "arpstub.h"
#include "mainwindow.h"
#include "parts/connectionpanel.h"
#include "testsupport.h"
#include "windowtestutil.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

class TstWindowTeardown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void destroyedWhileConnected_data();
    void destroyedWhileConnected();
    void closedRightAfterReconnect_data();
    void closedRightAfterReconnect();

private:
    TestSupport::ArpStub arp;
};

namespace {

// A new window listening to 127.0.0.1:`peerPort` on free local ports.
MainWindow *newListeningWindow(quint16 commandPort, quint16 peerPort)
{
    auto *window = new MainWindow;
    window->findChild<QSpinBox *>(QStringLiteral("sbLocalCmd"))->setValue(commandPort);
    window->findChild<QSpinBox *>(QStringLiteral("sbLocalSnd"))
            ->setValue(TestSupport::freeUdpPort());
    window->findChild<QSpinBox *>(QStringLiteral("sbServicePort"))
            ->setValue(TestSupport::freeUdpPort());
    window->findChild<QRadioButton *>(QStringLiteral("rbAddress"))->setChecked(true);
    window->findChild<QLineEdit *>(QStringLiteral("leListenAddress"))
            ->setText(QStringLiteral("127.0.0.1"));
    window->findChild<QSpinBox *>(QStringLiteral("sbListenPort"))->setValue(peerPort);
    TestSupport::showWindow(window);
    return window;
}

} // namespace

void TstWindowTeardown::initTestCase()
{
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));
}

void TstWindowTeardown::destroyedWhileConnected_data()
{
    QTest::addColumn<bool>("commandInFlight");
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("idle") << false << false;
    QTest::newRow("command waiting for its answer") << true << false;
    QTest::newRow("closed, idle") << false << true;
    QTest::newRow("closed, command waiting for its answer") << true << true;
}

void TstWindowTeardown::destroyedWhileConnected()
{
    QFETCH(bool, commandInFlight);
    QFETCH(bool, closeFirst);

    // A peer on 127.0.0.1 that never answers.
    QUdpSocket silentPeer;
    QVERIFY(silentPeer.bind(QHostAddress(QHostAddress::LocalHost), 0));

    const quint16 commandPort = TestSupport::freeUdpPort();
    MainWindow *window = newListeningWindow(commandPort, silentPeer.localPort());

    auto *connectButton = window->findChild<QPushButton *>(QStringLiteral("btnConnect"));
    TestSupport::MessageBoxRecorder boxes;
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(connectButton->isChecked() && window->threads().size() == 2, 10000);

    QList<QPointer<QThread>> threads;
    for (QThread *thread : window->threads())
        threads.append(thread);

    if (commandInFlight) {
        auto *pages = window->findChild<QTabWidget *>(QStringLiteral("stackedCmd"));
        pages->setCurrentWidget(window->findChild<QWidget *>(QStringLiteral("pageQueryVersion")));
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnExecute")),
                          Qt::LeftButton);
        QVERIFY(silentPeer.waitForReadyRead(10000));
    }

    if (closeFirst) {
        // The close cancels the command quietly: no box, nothing to confirm.
        QVERIFY(window->close());
        QTest::qWait(300);
        QCOMPARE(boxes.count(), 0);
    }
    delete window;

    for (const QPointer<QThread> &thread : threads)
        QVERIFY(thread.isNull());
    // The command port is free again: nothing of the window holds it.
    QUdpSocket probe;
    QVERIFY2(probe.bind(QHostAddress::AnyIPv4, commandPort, QUdpSocket::DontShareAddress),
             qPrintable(probe.errorString()));
    QCOMPARE(boxes.count(), 0);
}

void TstWindowTeardown::closedRightAfterReconnect_data()
{
    QTest::addColumn<bool>("portTaken");
    QTest::newRow("reconnected") << false;
    QTest::newRow("command port taken") << true;
}

void TstWindowTeardown::closedRightAfterReconnect()
{
    // A settings write or MAC change reconnects after its ARP flush; closing
    // the window right after that must never reach a worker that has gone,
    // also when the command port cannot be opened again (another program
    // took it meanwhile) and the command server's thread is left without a
    // socket. Run under parallel load, this loop is what once crashed.
    QFETCH(bool, portTaken);
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(QHostAddress::LocalHost), 0));
    TestSupport::MessageBoxRecorder boxes;
    arp.clear();
    const int rounds = 25;
    int skipped = 0;
    for (int round = 0; round < rounds; ++round) {
        const quint16 commandPort = TestSupport::freeUdpPort();
        MainWindow *window = newListeningWindow(commandPort, peer.localPort());
        auto *connectButton = window->findChild<QPushButton *>(QStringLiteral("btnConnect"));
        const int boxesBefore = boxes.count();
        QTest::mouseClick(connectButton, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
                [&] {
                    return (connectButton->isChecked() && window->threads().size() == 2)
                            || boxes.count() > boxesBefore;
                },
                10000));
        if (boxes.count() > boxesBefore) {
            // Another program running beside took the free port first.
            window->close();
            delete window;
            ++skipped;
            continue;
        }
        QUdpSocket taker;
        if (portTaken) {
            // Closed by the first click, taken before the second opens it.
            QObject::connect(window->connectionPanel(), &ConnectionPanel::closed, &taker, [&] {
                taker.bind(QHostAddress::AnyIPv4, commandPort, QUdpSocket::DontShareAddress);
            });
        }
        window->connectionPanel()->reconnect();
        QVERIFY(portTaken || connectButton->isChecked());
        if (round % 2)
            QCoreApplication::processEvents();
        QVERIFY(window->close());
        QVERIFY(window->threads().isEmpty());
        delete window;
    }
    QVERIFY(skipped < rounds / 2);
    // The reconnect itself runs no arp: the jobs flush before it, without
    // blocking.
    QCOMPARE(arp.calls().size(), 0);
    // Only a port that could not be opened is reported, at most once a round
    // (the window may go before the report is shown).
    QVERIFY2(portTaken ? boxes.count() <= rounds : boxes.count() == skipped,
             qPrintable(boxes.texts().join('\n')));
    for (const QString &text : boxes.texts())
        QVERIFY2(text.startsWith(QStringLiteral("Открытие порта ")), qPrintable(text));
}

int main(int argc, char *argv[])
{
    return TestSupport::runWithTemporarySettings<TstWindowTeardown>(argc, argv);
}

#include "tst_windowteardown.moc"
