// The window where no sound server answers (PULSE_SERVER names a socket
// nobody listens on): the sound page and the status bar say so, the device
// lists hold none of the sound library's own plugins, and a connection works
// without sound cards, the audio thread sending as ever.

#include "audiotestutil.h"
#include "mainwindow.h"
#include "pages/soundpage.h"
#include "samplereceiver.h"
#include "windowfixture.h"
#include "windowtestutil.h"

#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::WindowFixture;

class TstAudioNoServer : public QObject
{
    Q_OBJECT

private slots:
    void saysSoAndConnectsWithoutSound();
};

void TstAudioNoServer::saysSoAndConnectsWithoutSound()
{
    WindowFixture fx;
    MainWindow *window = fx.window();
    QVERIFY(!window->soundPage()->hasSoundServer());

    // No devices, and none of the plugins that are no devices.
    for (const char *name : {"cbSndTarget_Devices", "cbSndSource_Devices"}) {
        auto *list = fx.widget<QComboBox>(name);
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QVERIFY2(items.isEmpty(), qPrintable(items.join(QLatin1String(", "))));
    }
    const QString message = QStringLiteral("Звуковой сервер не отвечает: связь пойдёт без "
                                           "звуковой карты.");
    QTRY_VERIFY(fx.widget<QLabel>("lSoundStatistics")->text().startsWith(message));
    QLabel *note = nullptr;
    QTRY_VERIFY((note = window->statusBar()->findChild<QLabel *>(QStringLiteral("lSoundServer"))));
    QTRY_VERIFY(note->isVisibleTo(window));
    QCOMPARE(note->text(), QStringLiteral("Нет звукового сервера"));

    // A connection with a unit that speaks: no sound cards, no box, and the
    // link still sends its packets.
    QVERIFY2(fx.connectAny({QStringLiteral("--audio"), QStringLiteral("tone:440")}),
             qPrintable(fx.errorText()));
    SampleReceiver *receiver = TestSupport::audioThread(window);
    QVERIFY(receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver->receivedPackets() > 20 && receiver->sentPackets() > 20,
                             10000);
    QVERIFY(!window->soundOutput());
    QVERIFY(!window->soundInput());
    QTRY_VERIFY(fx.widget<QLabel>("lSoundStatistics")->text().startsWith(message));
    QCOMPARE(fx.boxes().count(), 0);
    QVERIFY(fx.disconnect());
    QCOMPARE(fx.boxes().count(), 0);
}

int main(int argc, char *argv[])
{
    // A socket in a folder that is removed at once: nothing answers there.
    QString socket;
    {
        QTemporaryDir gone;
        socket = gone.filePath(QStringLiteral("native"));
    }
    qputenv("PULSE_SERVER", QByteArray("unix:") + socket.toLocal8Bit());
    qunsetenv("PULSE_COOKIE");
    QTemporaryDir configDir;
    if (!TestSupport::prepareWindowTestEnvironment(configDir))
        return 1;
    return TestSupport::runWindowTestObject<TstAudioNoServer>(argc, argv);
}

#include "tst_audionoserver.moc"
