// Opening and closing the connection against the real command server, the
// simulated door phone and the sound server's null sink.

#include "appidentity.h"
#include "audiodevices.h"
#include "audiostream.h"
#include "audiotestutil.h"
#include "mainwindow.h"
#include "parts/connectionpanel.h"
#include "simprocess.h"
#include "testsupport.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <memory>

using TestSupport::child;
using TestSupport::MessageBoxRecorder;
using TestSupport::SimProcess;
using TestSupport::WindowPtr;

namespace {

// Reads the number of receivers of a signal, which QObject keeps protected.
struct ReceiverCount : QObject
{
    static int of(const QObject *object, const char *signal)
    {
        // C++ lets a derived class name a protected member through itself, and the resulting
        // pointer has the type of a QObject member, so it can be applied to any object. The signal
        // must be given in the form the SIGNAL() macro makes.
        return (object->*(&ReceiverCount::receivers))(signal);
    }
};

// A shown window on free local ports, listening to 127.0.0.1 in the
// one-address mode so that nothing can go to the form's default address.
WindowPtr newWindow()
{
    WindowPtr window = TestSupport::newWindow(false);
    // Ports come from the system instead of the form's defaults, so a test does not collide with
    // another program or with a window still closing. They are set before the window is shown and
    // long before a connection locks the fields.
    child<QSpinBox>(window, "sbLocalCmd")->setValue(TestSupport::freeUdpPort());
    child<QSpinBox>(window, "sbLocalSnd")->setValue(TestSupport::freeUdpPort());
    child<QSpinBox>(window, "sbServicePort")->setValue(TestSupport::freeUdpPort());
    child<QLineEdit>(window, "leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    TestSupport::showWindow(window.get());
    return window;
}

QPushButton *connectButton(const WindowPtr &window)
{
    return child<QPushButton>(window, "btnConnect");
}

// Asks for both signs together, because the button can change before the threads do. The two
// threads are the command server and the sound receiver, as verifyOpen checks by name.
bool isOpen(const WindowPtr &window)
{
    return connectButton(window)->isChecked() && window->threads().size() == 2;
}

// The window must be closed beforehand, since the same click on an open one closes it. False after
// ten seconds usually means a message box came instead, which is why callers print the recorded
// texts.
bool openConnection(const WindowPtr &window)
{
    QTest::mouseClick(connectButton(window), Qt::LeftButton);
    return QTest::qWaitFor([&] { return isOpen(window); }, 10000);
}

// A unit that registers with the open window and sends it sound.
bool startSpeakingUnit(const WindowPtr &window, SimProcess &sim)
{
    // Read from the form, so the unit registers with exactly the port this window listens on.
    const int commandPort = child<QSpinBox>(window, "sbLocalCmd")->value();
    return sim.start({QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(commandPort),
                      QStringLiteral("--audio"), QStringLiteral("silence"),
                      QStringLiteral("--no-audio-trace")});
}

bool closeConnection(const WindowPtr &window)
{
    // The same button as for opening, so the connection must be open. The wait goes on until the
    // thread list is empty as well: the button alone does not show that the sockets and sound
    // cards are released.
    QTest::mouseClick(connectButton(window), Qt::LeftButton);
    return QTest::qWaitFor(
            [&] { return !connectButton(window)->isChecked() && window->threads().isEmpty(); },
            20000);
}

// Which of the listening controls can be used. At most one of the two is true: the address in the
// one-address mode, the ID in the one-ID mode, none for any door phone or while connected.
struct ListenState
{
    bool address; // leListenAddress, sbListenPort, cbRouting
    bool id; // sbListedID
};

ListenState listenState(const WindowPtr &window)
{
    const bool address = child<QWidget>(window, "leListenAddress")->isEnabled();
    const bool port = child<QWidget>(window, "sbListenPort")->isEnabled();
    const bool routing = child<QWidget>(window, "cbRouting")->isEnabled();
    // The three address controls are meant to switch together. If, say, only the port were
    // enabled, the result would be false for the address and this line would name the odd one in
    // the log.
    if (address != port || address != routing)
        qWarning("address controls disagree: %d %d %d", address, port, routing);
    return {address && port && routing, child<QWidget>(window, "sbListedID")->isEnabled()};
}

// The closed state of the connection controls for the checked mode.
void verifyClosed(const WindowPtr &window)
{
    // A failed check leaves only this function, not the test that called it. A caller that goes on
    // afterwards has to ask QTest::currentTestFailed(), as openAndClose does.
    QPushButton *button = connectButton(window);
    QVERIFY(!button->isChecked());
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Подключить"));
    QVERIFY(window->threads().isEmpty());
    QVERIFY(!window->soundInput());
    QVERIFY(!window->soundOutput());
    // Looks among the window's children too, so a sink that was merely forgotten by the accessor
    // but not deleted is noticed.
    QVERIFY(!window->findChild<AudioSink *>(QStringLiteral("audioOutput")));
    QVERIFY(!child<QSlider>(window, "hsOutput")->isEnabled());
    for (const char *name : {"rbListen", "rbAddress", "rbID", "lLocal", "lLocalCmd", "sbLocalCmd",
                             "lLocalSnd", "sbLocalSnd"})
        QVERIFY2(child<QWidget>(window, name)->isEnabled(), name);
    const ListenState state = listenState(window);
    // Closing must restore the state that belongs to the checked mode, not simply enable
    // everything.
    QCOMPARE(state.address, child<QRadioButton>(window, "rbAddress")->isChecked());
    QCOMPARE(state.id, child<QRadioButton>(window, "rbID")->isChecked());
    // Command state 0.
    QVERIFY(!child<QWidget>(window, "btnExecute")->isEnabled());
    QVERIFY(!child<QWidget>(window, "btnCancel")->isEnabled());
}

// The counterpart of verifyClosed, with the same rule about failed checks. Pass false for
// soundCardSource when a file is the source: then no input card may exist.
void verifyOpen(const WindowPtr &window, bool soundCardSource)
{
    QPushButton *button = connectButton(window);
    QVERIFY(button->isChecked());
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Отключить"));
    QCOMPARE(window->threads().size(), 2);
    // The order matters as well as the names: closingWindowClosesConnection takes the server from
    // index 0 and the receiver from index 1.
    QCOMPARE(window->threads().at(0)->objectName(), QStringLiteral("ServerUDP"));
    QCOMPARE(window->threads().at(1)->objectName(), QStringLiteral("SampleReceiver"));
    QVERIFY(window->soundOutput());
    QCOMPARE(window->soundOutput()->objectName(), QStringLiteral("audioOutput"));
    // The sound cards live in a thread of their own, not in the GUI thread.
    QVERIFY(window->soundOutput()->thread() != window->thread());
    QCOMPARE(bool(window->soundInput()), soundCardSource);
    if (soundCardSource)
        QCOMPARE(window->soundInput()->objectName(), QStringLiteral("audioInput"));
    QVERIFY(child<QSlider>(window, "hsOutput")->isEnabled());
    // Locked in every mode, including the fields that belong to the checked one.
    for (const char *name :
         {"rbListen", "rbAddress", "rbID", "leListenAddress", "sbListenPort", "cbRouting",
          "sbListedID", "lLocal", "lLocalCmd", "sbLocalCmd", "lLocalSnd", "sbLocalSnd"})
        QVERIFY2(!child<QWidget>(window, name)->isEnabled(), name);
    // Command state 1.
    for (const char *name : {"btnExecute", "lSendDeviceID", "sbSendDeviceID", "lSendDevicePassword",
                             "dsbSendDevicePassword"})
        QVERIFY2(child<QWidget>(window, name)->isEnabled(), name);
    QVERIFY(!child<QWidget>(window, "btnCancel")->isEnabled());
}

// A short 8-bit mono WAV file at 8000 Hz.
bool writeWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // In 8-bit WAV samples are unsigned and 128 is the middle, so this is silence; 8000 samples at
    // 8000 Hz last one second.
    const QByteArray samples(8000, char(128));
    QDataStream out(&file);
    // RIFF numbers are little-endian, while QDataStream writes big-endian by default.
    out.setByteOrder(QDataStream::LittleEndian);
    // Raw writes, because the stream operator would put a length in front of the text.
    out.writeRawData("RIFF", 4);
    // The size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data header and the samples, here 36 + 8000 = 8036.
    out << quint32(36 + samples.size());
    out.writeRawData("WAVEfmt ", 8);
    // The format chunk: 16 bytes long, PCM, one channel, 8000 samples and so 8000 bytes per
    // second, one byte per frame, 8 bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(8000) << quint16(1)
        << quint16(8);
    out.writeRawData("data", 4);
    out << quint32(samples.size());
    out.writeRawData(samples.constData(), samples.size());
    // The stream remembers a failed write, so one look at the end covers the whole file.
    return out.status() == QDataStream::Ok;
}

// Gives the index of the first entry whose text contains the part, with case respected, or -1 when
// there is none.
int findDevice(QComboBox *combo, const QString &part)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).contains(part))
            return i;
    }
    return -1;
}

// Null until main hands its address to runWithTemporarySettings, so it can be used only from
// inside a running test.
QTemporaryDir *scratchDir = nullptr;

} // namespace

class TstConnection : public QObject
{
    Q_OBJECT

private slots:
    void refusedSettings_data();
    void refusedSettings();
    void openAndClose_data();
    void openAndClose();
    void listeningControlsPerMode_data();
    void listeningControlsPerMode();
    void displaysWiredOnceAfterReconnecting();
    void bindFailureClosesConnection();
    void enterInAddressActsAsButton();
    void simulatorRegistersWhileReady_data();
    void simulatorRegistersWhileReady();
    void closingWindowClosesConnection();
    void outputToNamedSoundDevice();
    void unknownSoundDeviceFallsBackToDefault();
};

// Each row gives the mode to click, the text for the address field, whether both ports are made
// equal, and the one message expected.
void TstConnection::refusedSettings_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("equalPorts");
    QTest::addColumn<QString>("message");

    const QString addressMessage = QStringLiteral("Неорректно указан IP адрес устройства: %1");
    const QString portMessage = QStringLiteral("Порт команд и порт звука не должны совпадать.");
    // Two mistakes at once: the address is checked first, so the ports are not mentioned.
    QTest::newRow("address before ports") << "rbAddress"
                                          << "300.1.1.1" << true << addressMessage.arg("300.1.1.1");
    QTest::newRow("empty address") << "rbAddress"
                                   << "" << false << addressMessage.arg("");
    QTest::newRow("three parts") << "rbAddress"
                                 << "127.0.1" << false << addressMessage.arg("127.0.1");
    // The last part may be neither 0, as here, nor 255, as in the next row.
    QTest::newRow("network address") << "rbAddress"
                                     << "127.0.0.0" << false << addressMessage.arg("127.0.0.0");
    QTest::newRow("broadcast address")
            << "rbAddress"
            << "127.0.0.255" << false << addressMessage.arg("127.0.0.255");
    QTest::newRow("first octet 0") << "rbAddress"
                                   << "0.0.0.1" << false << addressMessage.arg("0.0.0.1");
    QTest::newRow("not an address") << "rbAddress"
                                    << "домофон" << false << addressMessage.arg("домофон");
    QTest::newRow("valid address, equal ports") << "rbAddress"
                                                << "127.0.0.1" << true << portMessage;
    // "x" is no address, yet the message is about the ports: outside the one-address mode the
    // field is not looked at.
    QTest::newRow("any door phone, equal ports") << "rbListen"
                                                 << "x" << true << portMessage;
    QTest::newRow("one ID, equal ports") << "rbID"
                                         << "x" << true << portMessage;
}

void TstConnection::refusedSettings()
{
    QFETCH(QString, mode);
    QFETCH(QString, address);
    QFETCH(bool, equalPorts);
    QFETCH(QString, message);

    WindowPtr window = newWindow();
    MessageBoxRecorder boxes;
    window->findChild<QRadioButton *>(mode)->click();
    auto *edit = child<QLineEdit>(window, "leListenAddress");
    edit->setText(address);
    if (equalPorts)
        child<QSpinBox>(window, "sbLocalSnd")
                ->setValue(child<QSpinBox>(window, "sbLocalCmd")->value());

    QTest::mouseClick(connectButton(window), Qt::LeftButton);
    QTRY_COMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes.boxes().at(0).icon, QMessageBox::Critical);
    QCOMPARE(boxes.boxes().at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes.boxes().at(0).text, message);
    verifyClosed(window);
    // Only a refused address paints the field red. The rows with the port message skip this check.
    if (message.startsWith(QStringLiteral("Неорректно")))
        QCOMPARE(edit->styleSheet(), QStringLiteral("QLineEdit{background: red; color: black;}"));

    // Nothing was opened: a second click shows the same message again.
    QTest::qWait(100);
    // Still one after a pause: a refusal must not bring up a second box by itself.
    QCOMPARE(boxes.count(), 1);
    QTest::mouseClick(connectButton(window), Qt::LeftButton);
    QTRY_COMPARE(boxes.count(), 2);
    QCOMPARE(boxes.boxes().at(1).text, message);
}

// Three modes with two sound sources each make six rows.
void TstConnection::openAndClose_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("soundCard");
    for (const char *mode : {"rbListen", "rbAddress", "rbID"}) {
        QTest::addRow("%s, sound card", mode) << QString::fromLatin1(mode) << true;
        QTest::addRow("%s, file", mode) << QString::fromLatin1(mode) << false;
    }
}

void TstConnection::openAndClose()
{
    QFETCH(QString, mode);
    QFETCH(bool, soundCard);

    WindowPtr window = newWindow();
    MessageBoxRecorder boxes;
    window->findChild<QRadioButton *>(mode)->click();
    // The source is switched before opening, because the kind of source decides whether an input
    // card is made at all.
    if (!soundCard) {
        const QString wav = scratchDir->filePath(QStringLiteral("silence.wav"));
        QVERIFY(writeWav(wav));
        child<QRadioButton>(window, "rbSndSource_File")->click();
        child<QLineEdit>(window, "leFileName")->setText(wav);
    }

    // The second round needs the same ports again, so it fails if the first close left a socket
    // bound or a thread behind.
    for (int round = 0; round < 2; ++round) {
        QVERIFY2(openConnection(window), qPrintable(boxes.texts().join(" | ")));
        verifyOpen(window, soundCard);
        if (QTest::currentTestFailed())
            return;
        QList<QThread *> threads = window->threads();
        // Being in the list is not enough: a thread that was created but never started, or has
        // already ended, would still be counted by verifyOpen.
        for (QThread *thread : threads)
            QVERIFY2(thread->isRunning(), qPrintable(thread->objectName()));

        QVERIFY(closeConnection(window));
        verifyClosed(window);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(boxes.count(), 0);
}

void TstConnection::listeningControlsPerMode_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("address");
    QTest::addColumn<bool>("id");

    // No clicks: a fresh window starts in the mode for any door phone, with both groups disabled.
    QTest::newRow("start-up") << QStringList() << false << false;
    QTest::newRow("one address") << QStringList {"rbAddress"} << true << false;
    QTest::newRow("one ID") << QStringList {"rbID"} << false << true;
    // The rows with two clicks check that leaving a mode disables its fields again.
    QTest::newRow("address then any") << QStringList {"rbAddress", "rbListen"} << false << false;
    QTest::newRow("address then ID") << QStringList {"rbAddress", "rbID"} << false << true;
    QTest::newRow("ID then address") << QStringList {"rbID", "rbAddress"} << true << false;
    QTest::newRow("ID then any") << QStringList {"rbID", "rbListen"} << false << false;
    QTest::newRow("any again") << QStringList {"rbListen"} << false << false;
}

void TstConnection::listeningControlsPerMode()
{
    QFETCH(QStringList, clicks);
    QFETCH(bool, address);
    QFETCH(bool, id);

    WindowPtr window = newWindow();
    for (const QString &name : clicks)
        QTest::mouseClick(window->findChild<QRadioButton *>(name), Qt::LeftButton);

    ListenState state = listenState(window);
    QCOMPARE(state.address, address);
    QCOMPARE(state.id, id);
    // The checked mode's label is bold, the others are not.
    for (const char *name : {"rbListen", "rbAddress", "rbID"}) {
        auto *button = child<QRadioButton>(window, name);
        // Both sides are cast to int so that QCOMPARE gets one type.
        QCOMPARE(int(button->font().weight()),
                 int(button->isChecked() ? QFont::Bold : QFont::Normal));
    }

    // A connection greys everything out and gives back the same state.
    MessageBoxRecorder boxes;
    QVERIFY2(openConnection(window), qPrintable(boxes.texts().join(" | ")));
    state = listenState(window);
    QVERIFY(!state.address);
    QVERIFY(!state.id);
    QVERIFY(closeConnection(window));
    // Read again after closing: the fields of the checked mode come back and those of the other
    // modes stay disabled.
    state = listenState(window);
    QCOMPARE(state.address, address);
    QCOMPARE(state.id, id);
}

// Counts the receivers on both streams around three openings. A connection made anew each time and
// not undone would give 2 in the second round, and each block would be handled twice.
void TstConnection::displaysWiredOnceAfterReconnecting()
{
    WindowPtr window = newWindow();
    MessageBoxRecorder boxes;
    const char *queryRead = SIGNAL(queryRead(QByteArray));
    // Nothing listens to the streams before the first opening, so the counts below start from a
    // true zero.
    QCOMPARE(ReceiverCount::of(&window->outputAudioStream(), queryRead), 0);
    QCOMPARE(ReceiverCount::of(&window->inputAudioStream(), queryRead), 0);

    for (int round = 1; round <= 3; ++round) {
        QVERIFY2(openConnection(window), qPrintable(boxes.texts().join(" | ")));
        QCOMPARE(ReceiverCount::of(&window->outputAudioStream(), queryRead), 1);
        QCOMPARE(ReceiverCount::of(&window->inputAudioStream(), queryRead), 1);
        QVERIFY(closeConnection(window));
        // Closing takes the receiver away again; the streams belong to the window and outlive the
        // connection.
        QCOMPARE(ReceiverCount::of(&window->outputAudioStream(), queryRead), 0);
        QCOMPARE(ReceiverCount::of(&window->inputAudioStream(), queryRead), 0);
    }
    QCOMPARE(boxes.count(), 0);
}

void TstConnection::bindFailureClosesConnection()
{
    WindowPtr window = newWindow();
    MessageBoxRecorder boxes;
    // Holds the port until the end of the test, so the window cannot get it at any moment in
    // between.
    QUdpSocket occupant;
    // Port 0 lets the system choose a free one, and binding to any IPv4 address blocks it on all
    // of them.
    QVERIFY(occupant.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    const quint16 port = occupant.localPort();
    child<QSpinBox>(window, "sbLocalCmd")->setValue(port);

    QTest::mouseClick(connectButton(window), Qt::LeftButton);
    // Unlike a refused form, this failure shows only when the server tries to open its port, so
    // the box gets up to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 10000);
    const MessageBoxRecorder::Box box = boxes.boxes().at(0);
    QCOMPARE(box.title, QStringLiteral("Ошибка"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    const QString prefix = QStringLiteral("Открытие порта %1 команд: ").arg(port);
    // The text after the prefix comes from the system and varies, so it only has to be there.
    QVERIFY2(box.text.startsWith(prefix) && box.text.size() > prefix.size(), qPrintable(box.text));

    // Closed once the box is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!connectButton(window)->isChecked() && window->threads().isEmpty(),
                             20000);
    verifyClosed(window);
    // Time for a late second message or a reopening to show itself.
    QTest::qWait(200);
    QCOMPARE(boxes.count(), 1);
    QVERIFY(!connectButton(window)->isChecked());
}

void TstConnection::enterInAddressActsAsButton()
{
    WindowPtr window = newWindow();
    MessageBoxRecorder boxes;
    // The address field is disabled in the other modes and would take neither focus nor keys.
    QTest::mouseClick(child<QRadioButton>(window, "rbAddress"), Qt::LeftButton);
    auto *edit = child<QLineEdit>(window, "leListenAddress");

    // A refused address: the same message as the button's.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("127.0.0."));
    // Return here and Enter on the keypad further down are different keys in Qt; both must work.
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes().at(0).text,
             QStringLiteral("Неорректно указан IP адрес устройства: 127.0.0."));
    verifyClosed(window);

    // A good one opens the connection.
    QTest::keyClicks(edit, QStringLiteral("1"));
    QCOMPARE(edit->text(), QStringLiteral("127.0.0.1"));
    // The first edit after a refusal takes the red away.
    QCOMPARE(edit->styleSheet(), QString());
    QTest::keyClick(edit, Qt::Key_Enter);
    QTRY_VERIFY(isOpen(window));
    verifyOpen(window, true);
    QCOMPARE(boxes.count(), 1);
    QVERIFY(closeConnection(window));
}

void TstConnection::simulatorRegistersWhileReady_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("any door phone") << QStringLiteral("rbListen");
    QTest::newRow("one address") << QStringLiteral("rbAddress");
    QTest::newRow("one ID") << QStringLiteral("rbID");
}

void TstConnection::simulatorRegistersWhileReady()
{
    QFETCH(QString, mode);

    WindowPtr window = newWindow();
    MessageBoxRecorder boxes;
    const int commandPort = child<QSpinBox>(window, "sbLocalCmd")->value();
    SimProcess sim;
    // The unit starts before the connection is opened. With a registration every 300 ms, one soon
    // falls into the open time without any further step.
    QVERIFY2(sim.start({QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(commandPort),
                        QStringLiteral("--id"), QStringLiteral("77"), QStringLiteral("--interval"),
                        QStringLiteral("300"), QStringLiteral("--audio"), QStringLiteral("off")}),
             qPrintable(sim.errorText()));

    window->findChild<QRadioButton *>(mode)->click();
    // Port and ID are filled in for every row, though a mode uses only its own. It has to happen
    // now, as an open connection locks both.
    child<QSpinBox>(window, "sbListenPort")->setValue(sim.commandPort());
    child<QSpinBox>(window, "sbListedID")->setValue(77);
    QVERIFY2(openConnection(window), qPrintable(boxes.texts().join(" | ")));
    verifyOpen(window, true);

    // The registration is acknowledged with the window's sound port.
    const quint16 soundPort = quint16(child<QSpinBox>(window, "sbLocalSnd")->value());
    QByteArray ack;
    // An acknowledgement is 16 bytes long with a 2 as its second byte.
    QVERIFY(sim.waitForReceived(
            [](const QByteArray &datagram) { return datagram.size() == 16 && datagram.at(1) == 2; },
            10000, &ack));
    // The sound port is in the last two bytes, low byte first: 5760 is 0x1680, so byte 14 holds
    // 0x80 and byte 15 holds 0x16.
    QCOMPARE(quint8(ack.at(14)) | quint16(quint8(ack.at(15))) << 8, int(soundPort));
    QTRY_COMPARE_WITH_TIMEOUT(child<QLineEdit>(window, "leDeviceIP")->text(),
                              QStringLiteral("127.0.0.1"), 10000);
    QCOMPARE(window->connectionPanel()->unitAddress(), QStringLiteral("127.0.0.1"));
    // The window has to learn the unit's command port from the registration, as later commands
    // need it.
    QCOMPARE(window->connectionPanel()->unitPort(), sim.commandPort());

    // Registrations do not change the command state.
    QTest::qWait(700);
    verifyOpen(window, true);
    QCOMPARE(boxes.count(), 0);

    QVERIFY(closeConnection(window));
    verifyClosed(window);
    // Closed: nothing acknowledges any more.
    sim.clear();
    // About three registrations go unanswered in this time, so silence here means something.
    QTest::qWait(1000);
    const QList<QByteArray> received = sim.received();
    // The size is tested first because at(1) needs at least two bytes.
    for (const QByteArray &datagram : received)
        QVERIFY(datagram.size() < 2 || datagram.at(1) != 2);
}

void TstConnection::closingWindowClosesConnection()
{
    // This test makes its window itself, so it clears the remembered choices first, to start from
    // the defaults.
    TestSupport::forgetRememberedChoices();
    auto *window = new MainWindow;
    // Takes ownership at once, so the window is deleted even if a check below ends the test early.
    WindowPtr guard(window);
    child<QSpinBox>(guard, "sbLocalCmd")->setValue(TestSupport::freeUdpPort());
    child<QSpinBox>(guard, "sbLocalSnd")->setValue(TestSupport::freeUdpPort());
    child<QSpinBox>(guard, "sbServicePort")->setValue(TestSupport::freeUdpPort());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    MessageBoxRecorder boxes;
    const int commandPort = child<QSpinBox>(guard, "sbLocalCmd")->value();
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(commandPort),
                        QStringLiteral("--interval"), QStringLiteral("200"),
                        QStringLiteral("--audio"), QStringLiteral("silence")}),
             qPrintable(sim.errorText()));
    QVERIFY2(openConnection(guard), qPrintable(boxes.texts().join(" | ")));
    QTRY_COMPARE_WITH_TIMEOUT(child<QLineEdit>(guard, "leDeviceIP")->text(),
                              QStringLiteral("127.0.0.1"), 10000);

    // The list is copied before the close, since it is empty afterwards. The spies have to be
    // attached to the threads while they still run.
    QList<QThread *> threads = window->threads();
    QSignalSpy serverFinished(threads.at(0), &QThread::finished);
    QSignalSpy receiverFinished(threads.at(1), &QThread::finished);
    // The close is not refused and shuts the connection down before it returns.
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    // Compared without waiting. The spies record the signal directly in the finishing thread, so a
    // count of 1 here proves that close() itself waited for both threads.
    QCOMPARE(serverFinished.count(), 1);
    QCOMPARE(receiverFinished.count(), 1);
    verifyClosed(guard);
    QCOMPARE(boxes.count(), 0);

    // Nothing acknowledges the registrations any more.
    sim.clear();
    // Four registration intervals of 200 ms.
    QTest::qWait(800);
    const QList<QByteArray> received = sim.received();
    for (const QByteArray &datagram : received)
        QVERIFY(datagram.size() < 2 || datagram.at(1) != 2);
}

void TstConnection::outputToNamedSoundDevice()
{
    WindowPtr window = newWindow();
    MessageBoxRecorder boxes;
    auto *targets = child<QComboBox>(window, "cbSndTarget_Devices");
    const int index = findDevice(targets, QStringLiteral("dormikon_null"));
    if (index < 0) {
        // In CI a missing sink is an error in the set-up and must not pass unnoticed as a skip; on
        // a developer's machine the test is only skipped.
        if (TestSupport::runningInCi())
            QFAIL("the sound server's dormikon_null sink is not listed");
        QSKIP("no dormikon_null sink (start scripts/sound-server.sh)");
    }
    // Chosen before opening, because the output card is made while the connection opens.
    targets->setCurrentIndex(index);

    // Attached before the connection opens, so the first read is counted too.
    TestSupport::StreamReads pulled(&window->outputAudioStream());
    QVERIFY2(openConnection(window), qPrintable(boxes.texts().join(" | ")));
    QVERIFY(window->soundOutput());
    QCOMPARE(window->soundOutput()->error(), QAudio::NoError);
    // The card is made at once; it runs once the unit's sound flows.
    SimProcess sim;
    QVERIFY2(startSpeakingUnit(window, sim), qPrintable(sim.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(pulled.count() > 0, 10000);
    // The slider is in percent, the volume a fraction: 0.5 stands for 50. The conversion cuts off
    // any decimals.
    QCOMPARE(child<QSlider>(window, "hsOutput")->value(),
             int(window->soundOutput()->volume() * 100));
    QVERIFY(closeConnection(window));
    QCOMPARE(boxes.count(), 0);

    // Closed: the sound card pulls no more.
    pulled.clear();
    QTest::qWait(300);
    QCOMPARE(pulled.count(), 0);
}

void TstConnection::unknownSoundDeviceFallsBackToDefault()
{
    WindowPtr window = newWindow();
    MessageBoxRecorder boxes;
    auto *targets = child<QComboBox>(window, "cbSndTarget_Devices");
    auto *sources = child<QComboBox>(window, "cbSndSource_Devices");
    // The null sink is not selected in this test. Its presence shows that the sound server runs,
    // without which there is no default to fall back to.
    if (findDevice(targets, QStringLiteral("dormikon_null")) < 0) {
        if (TestSupport::runningInCi())
            QFAIL("the sound server's dormikon_null sink is not listed");
        QSKIP("no dormikon_null sink (start scripts/sound-server.sh)");
    }
    // A name that no device has, added at the end and selected; the source below gets the same.
    targets->addItem(QStringLiteral("no such sink"));
    targets->setCurrentIndex(targets->count() - 1);
    sources->addItem(QStringLiteral("no such source"));
    sources->setCurrentIndex(sources->count() - 1);

    TestSupport::StreamReads pulled(&window->outputAudioStream());
    QVERIFY2(openConnection(window), qPrintable(boxes.texts().join(" | ")));
    QVERIFY(window->soundOutput());
    QVERIFY(window->soundInput());
    SimProcess sim;
    QVERIFY2(startSpeakingUnit(window, sim), qPrintable(sim.errorText()));
    // A sink object alone would not prove much: reads from the stream show that the default device
    // really plays.
    QTRY_VERIFY_WITH_TIMEOUT(pulled.count() > 0, 10000);
    QCOMPARE(window->soundOutput()->error(), QAudio::NoError);
    QCOMPARE(window->soundInput()->error(), QAudio::NoError);
    QVERIFY(closeConnection(window));
    QCOMPARE(boxes.count(), 0);
}

int main(int argc, char *argv[])
{
    // Runs the tests with settings kept apart from the user's own, and passes scratchDir along to
    // be filled in for openAndClose.
    return TestSupport::runWithTemporarySettings<TstConnection>(argc, argv, &scratchDir);
}

#include "tst_connection.moc"
