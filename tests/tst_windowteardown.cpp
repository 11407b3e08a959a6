// A window destroyed while still connected, without being closed first (the
// program quit without a close): its worker threads must end with it and give
// their ports back, also with a command still waiting for its answer.

#include "mainwindow.h"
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
    void destroyedWhileConnected_data();
    void destroyedWhileConnected();
};

void TstWindowTeardown::destroyedWhileConnected_data()
{
    QTest::addColumn<bool>("commandInFlight");
    QTest::newRow("idle") << false;
    QTest::newRow("command waiting for its answer") << true;
}

void TstWindowTeardown::destroyedWhileConnected()
{
    QFETCH(bool, commandInFlight);

    // A peer on 127.0.0.1 that never answers.
    QUdpSocket silentPeer;
    QVERIFY(silentPeer.bind(QHostAddress(QHostAddress::LocalHost), 0));

    const quint16 commandPort = TestSupport::freeUdpPort();
    const quint16 soundPort = TestSupport::freeUdpPort();
    auto *window = new MainWindow;
    window->findChild<QSpinBox *>(QStringLiteral("sbLocalCmd"))->setValue(commandPort);
    window->findChild<QSpinBox *>(QStringLiteral("sbLocalSnd"))->setValue(soundPort);
    window->findChild<QSpinBox *>(QStringLiteral("sbServicePort"))
            ->setValue(TestSupport::freeUdpPort());
    window->findChild<QRadioButton *>(QStringLiteral("rbAddress"))->setChecked(true);
    window->findChild<QLineEdit *>(QStringLiteral("leListenAddress"))
            ->setText(QStringLiteral("127.0.0.1"));
    window->findChild<QSpinBox *>(QStringLiteral("sbListenPort"))->setValue(silentPeer.localPort());
    TestSupport::showWindow(window);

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

    delete window; // no close() first

    for (const QPointer<QThread> &thread : threads)
        QVERIFY(thread.isNull());
    // The command port is free again: nothing of the window holds it.
    QUdpSocket probe;
    QVERIFY2(probe.bind(QHostAddress::AnyIPv4, commandPort, QUdpSocket::DontShareAddress),
             qPrintable(probe.errorString()));
    QCOMPARE(boxes.count(), 0);
}

int main(int argc, char *argv[])
{
    return TestSupport::runWithTemporarySettings<TstWindowTeardown>(argc, argv);
}

#include "tst_windowteardown.moc"
