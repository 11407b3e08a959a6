// Firmware write through the bootloader: the whole chain against the
// simulator with its flash checked afterwards, the version question, read-back
// differences, unknown hardware types, cancelling during the restart waits, a
// unit that never registers again, missing and wrong-sized images, and
// malformed answers from a scripted unit.
//
// The program under test carries synthetic images generated at build time:
// dormikon_1_2.bin 3.1, dormikon_3_4.bin 4.2, dormikon_5_6.bin 5.3 and
// dormikon_7.bin 7.4 (versions in their last two bytes).

#include "appidentity.h"
#include "carriedimage.h"
#include "commands.h"
#include "firmwareimages.h"
#include "mainwindow.h"
#include "pages/firmwarepage.h"
#include "parts/eventlog.h"
#include "windowfixture.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

using TestSupport::WindowFixture;
using Box = TestSupport::MessageBoxRecorder::Box;

using TestSupport::ImageSet;
using TestSupport::useImages;

namespace {

// Page index for selectPage; the tests that run a transfer select this page first and then call
// execute.
const int FirmwareTab = 4;
const QString Cancelled = QStringLiteral("Выполнение команды прервано пользователем.");
const QString CompareError = QStringLiteral("Ошибка сравнения прошивки.");
const QString Question = QStringLiteral("Загрузить прошивку в домофон?");
const QString AbortQuestion =
        QStringLiteral("Прошивка не завершена; домофон останется в режиме загрузчика. Прервать?");
// Taken from the page itself, while the other texts are written out here and must be changed
// together with the program's wording. As a namespace-scope constant it is initialised during
// static initialisation, so recoveryText() must not need an application object.
const QString Recovery = FirmwarePage::recoveryText();

// Types share images in pairs: 1 and 2 use one file, 3 and 4 the next, 5 and 6 the third. The
// default branch takes 7 and also every other number, so a caller must pass a type from 1 to 7 for
// the name to mean anything. The mapping is written out separately from the program, so a wrong
// choice there shows up as a flash difference.
QString imageNameFor(int type)
{
    switch (type) {
    case 1:
    case 2:
        return QStringLiteral("dormikon_1_2.bin");
    case 3:
    case 4:
        return QStringLiteral("dormikon_3_4.bin");
    case 5:
    case 6:
        return QStringLiteral("dormikon_5_6.bin");
    default:
        return QStringLiteral("dormikon_7.bin");
    }
}

// Reads the image from the Qt resources of the test binary. An image that cannot be opened comes
// back empty; fullWrite therefore compares the size with the expected one before it uses the
// bytes.
QByteArray carriedImage(int type)
{
    QFile file(QStringLiteral(":/firmware/") + imageNameFor(type));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A file that does not exist yet also reads as empty. That lets the QTRY checks poll the flash
// file while the simulator has still to write it.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Requests (type 3) among the datagrams, retransmissions folded into one.
QList<QByteArray> requestsOf(const QList<QByteArray> &datagrams)
{
    // A request is compared with the one kept just before it, not with all earlier ones, so a
    // repeat is folded only while nothing else came between. The list keeps the first datagram of
    // a run as received, with its own sequence number.
    QList<QByteArray> requests;
    QByteArray lastKey;
    for (const QByteArray &datagram : datagrams) {
        // The length check comes first and protects at(1) here and at(2) in requestSummary, which
        // relies on this filter. Registration acknowledgements and other packet types drop out at
        // the same place.
        if (datagram.size() < Protocol::RequestHeaderSize || datagram.at(1) != 3)
            continue;
        QByteArray key = datagram;
        // The sequence number is set to 0 in a copy, so two sends that differ in nothing else give
        // equal keys. Without this a retransmission under a new number would look like a second
        // request and upset the expected chain.
        Protocol::stampSequence(key, 0);
        if (key == lastKey)
            continue;
        lastKey = key;
        requests.append(datagram);
    }
    return requests;
}

// "5" for a version query, "7:1" for the bootloader switched on, "9:12" for a
// write of chunk 12, "8:0" for a read of chunk 0 and so on.
QStringList requestSummary(const QList<QByteArray> &requests)
{
    QStringList summary;
    for (const QByteArray &request : requests) {
        const auto command = quint8(request.at(2));
        // A bare header has no payload byte to print, hence the size test before at(21). The cast
        // to quint8 keeps high chunks positive: where char is signed, chunk 200 would otherwise
        // print as -56.
        if (request.size() > Protocol::RequestHeaderSize)
            summary << QStringLiteral("%1:%2").arg(command).arg(quint8(request.at(21)));
        else
            summary << QString::number(command);
    }
    return summary;
}

// Builds the summary of an undisturbed transfer, in the form requestSummary gives. All writes come
// before the first read, so 128 chunks make 1 + 1 + 128 + 128 + 1 = 259 entries and 256 chunks
// make 515.
QStringList fullChain(int chunks)
{
    QStringList chain {QStringLiteral("5"), QStringLiteral("7:1")};
    for (int i = 0; i < chunks; ++i)
        chain << QStringLiteral("9:%1").arg(i);
    for (int i = 0; i < chunks; ++i)
        chain << QStringLiteral("8:%1").arg(i);
    chain << QStringLiteral("7:0");
    return chain;
}

// Joins the boxes into one line for failure messages, so that a timeout shows which boxes did
// appear.
QString describe(const QList<Box> &boxes)
{
    QStringList lines;
    for (const Box &box : boxes)
        lines << QStringLiteral("[%1] %2").arg(box.title, box.text);
    return lines.join(QLatin1String(" | "));
}

// The event lines of the firmware transfers, oldest first.
QStringList transferLines(const WindowFixture &f)
{
    // The pattern wants one bracketed prefix at the start of the line and the transfer text right
    // after it. Lines that mention the firmware elsewhere, such as a plain error message, are
    // therefore not taken for transfer lines.
    return f.events().filter(QRegularExpression(QStringLiteral("^\\[[^]]+\\] Загрузка прошивки")));
}

// What the event log file holds so far.
QString logFileText(WindowFixture &f)
{
    // The flush must come before the read, so that the comparison sees the lines logged up to this
    // moment.
    f.part<EventLog>()->flush();
    return QString::fromUtf8(fileBytes(f.part<EventLog>()->logFilePath()));
}

// Counts the lines that parseTrace accepts as traced packets. The four output pointers are null
// because just the verdict is used; the firmware tests expect a count of 0.
int hexTraceLines(const WindowFixture &f)
{
    int count = 0;
    const QStringList lines = f.events();
    for (const QString &line : lines) {
        if (WindowFixture::parseTrace(line, nullptr, nullptr, nullptr, nullptr))
            ++count;
    }
    return count;
}

// The value for --restart-delay, shared by the tests in which the simulator comes back from a
// restart by itself. The tests started with --no-reregister do not pass it.
QString simRestartArgs()
{
    return QStringLiteral("200");
}

// A door phone played by the test itself, for answers that the simulator
// does not give: it behaves like a unit with a flash memory, and `tamper`
// may change or withhold each answer. After each bootloader answer it
// registers again (after 50 ms) unless told not to.
class ScriptedUnit
{
public:
    // Returns false to leave the request unanswered.
    using Tamper = std::function<bool(const QByteArray &request, QByteArray *answer)>;

    // The flash starts as all 0xFF with 32768 bytes for types 1 and 2, which is 128 chunks of 256,
    // and with 65536 bytes or 256 chunks for other types. The size decides which chunk numbers
    // realAnswer accepts.
    ScriptedUnit(quint8 type, quint8 major, quint8 minor)
        : hardwareType(type)
        , versionMajor(major)
        , versionMinor(minor)
        , flash(type <= 2 ? 32768 : 65536, char(0xFF))
    {
        // The version sits in the last two bytes, the same place as in the images, so a written
        // image overwrites it with its last chunk.
        flash[flash.size() - 2] = char(major);
        flash[flash.size() - 1] = char(minor);
        // The handler runs in the event loop of the test's thread, so the unit answers only while
        // the test waits in a QTRY macro, in qWait or in some other event processing. A blocking
        // call in a test would leave the requests unanswered.
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] { readPending(); });
    }

    // Port 0 lets the system choose a free port, so port() has a usable value only after start()
    // has succeeded.
    bool start() { return socket.bind(QHostAddress(QHostAddress::LocalHost), 0); }
    quint16 port() const { return socket.localPort(); }
    void setWindowPort(quint16 port) { windowPort = port; }
    void setTamper(Tamper t) { tamper = std::move(t); }

    // Holds retransmissions and requests whose answer was withheld as well; tests pass it through
    // requestsOf before they compare it.
    QList<QByteArray> requests; // as received, in order

private:
    void readPending()
    {
        // All waiting datagrams are drained in one go, because QUdpSocket does not emit readyRead
        // again for datagrams that are left unread.
        while (socket.hasPendingDatagrams()) {
            QByteArray data(int(socket.pendingDatagramSize()), '\0');
            QHostAddress host;
            quint16 port = 0;
            if (socket.readDatagram(data.data(), data.size(), &host, &port) < 0)
                continue;
            if (data.size() < Protocol::RequestHeaderSize || data.at(1) != 3)
                continue; // registration acknowledgements
            requests.append(data);
            // The request takes effect on the flash and the bootloader flag before tamper sees the
            // answer. A withheld or altered answer to a write thus still leaves the chunk written,
            // as when an answer is lost on the way back.
            QByteArray answer = realAnswer(data);
            if (tamper && !tamper(data, &answer))
                continue;
            socket.writeDatagram(answer, host, port);
            // Both switching the bootloader on and switching it off lead to a registration, since
            // each stands for a restart. A withheld answer leaves the loop body earlier and so
            // brings no registration. The delay puts the registration after the answer, when the
            // window has had time to begin its restart wait.
            if (data.at(2) == Protocol::CommandBootloader)
                QTimer::singleShot(50, [this] { registerNow(); });
        }
    }

    QByteArray realAnswer(const QByteArray &request)
    {
        const auto command = quint8(request.at(2));
        // A request without payload gets chunk -1, which fails the range test below instead of
        // reading past the end of the datagram.
        const int chunk = request.size() > 21 ? quint8(request.at(21)) : -1;
        // The end of the chunk is compared with the flash size. With 32768 bytes chunk 127 ends at
        // 128 * 256 = 32768 and fits, while chunk 128 would end at 33024 and is refused; with
        // 65536 bytes chunk 255 still fits.
        const bool inFlash = chunk >= 0 && (chunk + 1) * Protocol::ChunkSize <= flash.size();
        switch (command) {
        case Protocol::CommandQueryVersion: {
            Protocol::VersionInfo info;
            info.hardwareType = hardwareType;
            // In bootloader mode the unit reports 0.0, the version for which the window shows its
            // bootloader text instead of a comparison.
            info.versionMajor = bootloader ? 0 : versionMajor;
            info.versionMinor = bootloader ? 0 : versionMinor;
            return Protocol::buildAnswer(request, 0, Protocol::buildVersionPayload(info));
        }
        case Protocol::CommandBootloader:
            // A payload byte above 0 switches the bootloader on; 0, or no payload at all (-1),
            // switches it off. The answer carries the new state back.
            bootloader = chunk > 0;
            return Protocol::buildAnswer(request, 0, QByteArray(1, char(bootloader ? 1 : 0)));
        case Protocol::CommandWriteChunk:
            // The length is checked as well as the range: with a shorter request mid() would
            // return fewer than 256 bytes and replace() would shrink the flash, moving every later
            // chunk.
            if (!inFlash || request.size() < Protocol::ChunkWriteRequestSize)
                return Protocol::buildAnswer(request, 2);
            flash.replace(chunk * Protocol::ChunkSize, Protocol::ChunkSize,
                          request.mid(22, Protocol::ChunkSize));
            // The chunk number is echoed because the window compares it with the chunk it asked
            // for; malformedAnswers changes this byte to provoke the mismatch.
            return Protocol::buildAnswer(request, 0, QByteArray(1, char(chunk)));
        case Protocol::CommandReadChunk:
            if (!inFlash)
                return Protocol::buildAnswer(request, 2);
            // The payload is the chunk number followed by 256 data bytes. The number lands in byte
            // 22 of the answer, so the whole answer has 22 + 1 + 256 = 279 bytes, one more than
            // the 278-byte row in malformedAnswers_data.
            return Protocol::buildAnswer(
                    request, 0,
                    QByteArray(1, char(chunk))
                            + flash.mid(chunk * Protocol::ChunkSize, Protocol::ChunkSize));
        default:
            return Protocol::buildAnswer(request, 255);
        }
    }

    // Announces the unit to the window's command port, which is what ends a restart wait early.
    // The state is read when the timer fires: 0.0 while the bootloader is on, otherwise the
    // version from the constructor, which written chunks do not change.
    void registerNow()
    {
        Protocol::PacketHeader header;
        header.type = Protocol::Registration;
        header.sequence = registrationSequence++;
        header.deviceId = 1;
        // Id 1 and PIN 1234 are the same pair that fullWrite finds in the requests it gets from
        // the window.
        header.pin = Protocol::pinFromText(QStringLiteral("1234"));
        QByteArray packet(Protocol::RegistrationMinSize, '\0');
        header.writeTo(packet.data());
        // Hardware type and version go into bytes 13 to 15, after the header has been written;
        // fullWrite reads the version of the simulator's registration from bytes 14 and 15 too.
        packet[13] = char(hardwareType);
        packet[14] = char(bootloader ? 0 : versionMajor);
        packet[15] = char(bootloader ? 0 : versionMinor);
        socket.writeDatagram(packet, QHostAddress(QHostAddress::LocalHost), windowPort);
    }

    QUdpSocket socket;
    quint8 hardwareType;
    quint8 versionMajor;
    quint8 versionMinor;
    QByteArray flash;
    bool bootloader = false;
    quint16 windowPort = 0;
    quint32 registrationSequence = 0;
    Tamper tamper;
};

// Connects the window in the one-address mode to the scripted unit.
bool connectToScriptedUnit(WindowFixture &f, ScriptedUnit &unit)
{
    // The unit must be bound before anything else, because its port is entered in the window
    // further down.
    if (!unit.start())
        return false;
    // Both sides need this port: the window listens on it, and the unit sends its registrations to
    // it after a restart. It has to be given to the unit before the connection starts, as
    // windowPort is 0 until then.
    const quint16 commandPort = TestSupport::freeUdpPort();
    unit.setWindowPort(commandPort);
    f.widget<QSpinBox>("sbLocalCmd")->setValue(commandPort);
    f.widget<QSpinBox>("sbLocalSnd")->setValue(TestSupport::freeUdpPort());
    f.widget<QLineEdit>("leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    f.widget<QSpinBox>("sbListenPort")->setValue(unit.port());
    f.widget<QRadioButton>("rbAddress")->setChecked(true);
    auto *button = f.widget<QPushButton>("btnConnect");
    QTest::mouseClick(button, Qt::LeftButton);
    // Waits for the pressed button and for the ready state together, for up to ten seconds. The
    // scripted unit sends no registration of its own at this point, so the connection has to come
    // about from the address alone.
    return QTest::qWaitFor([&] { return button->isChecked() && f.isReady(); }, 10000);
}

} // namespace

// The window tests share one pattern: queue the answers for the coming message boxes, connect to a
// unit, select the firmware page, execute, wait for the boxes, then compare boxes, bars, log lines
// and the requests the unit received. The answers must be queued first, since the boxes open while
// the test is waiting.
class FirmwareTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each data row. The image set is reset here and not at
    // the end of noImages and wrongSizedImages because a failed QVERIFY or QCOMPARE returns from
    // the test at once and would leave the other set in place.
    void init() { useImages(ImageSet::Good); }
    void cleanup() { useImages(ImageSet::Good); }

    void carriedVersion_data();
    void carriedVersion();
    void startUpState();
    void fullWrite_data();
    void fullWrite();
    void versionQuestion_data();
    void versionQuestion();
    void readBackDifference_data();
    void readBackDifference();
    void unknownType_data();
    void unknownType();
    void cancelDuringBootloaderOnWait();
    void cancelDuringBootloaderOffWait();
    void cancelDuringChunkPhase_data();
    void cancelDuringChunkPhase();
    void closingDuringRestartWait();
    void noImages();
    void wrongSizedImages_data();
    void wrongSizedImages();
    void malformedAnswers_data();
    void malformedAnswers();
    void unitNeverRegistersAgain();
    void abortQuestion_data();
    void abortQuestion();
};

// Covers each type that has an image, and on both sides the numbers that have none: 0, 8 and 255,
// the largest value a type byte can hold. Those must give a question mark and not the image of a
// neighbouring type.
void FirmwareTest::carriedVersion_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("version");
    QTest::newRow("type 0") << 0 << "?";
    QTest::newRow("type 1") << 1 << "3.1";
    QTest::newRow("type 2") << 2 << "3.1";
    QTest::newRow("type 3") << 3 << "4.2";
    QTest::newRow("type 4") << 4 << "4.2";
    QTest::newRow("type 5") << 5 << "5.3";
    QTest::newRow("type 6") << 6 << "5.3";
    QTest::newRow("type 7") << 7 << "7.4";
    QTest::newRow("type 8") << 8 << "?";
    QTest::newRow("type 255") << 255 << "?";
}

void FirmwareTest::carriedVersion()
{
    QFETCH(int, type);
    QFETCH(QString, version);
    QCOMPARE(Protocol::carriedImageVersion(quint8(type)), version);
}

void FirmwareTest::startUpState()
{
    WindowFixture f;
    auto *on = f.widget<QProgressBar>("pbFirmware_Write_BootloaderOn");
    auto *off = f.widget<QProgressBar>("pbFirmware_Write_BootloaderOff");
    auto *write = f.widget<QProgressBar>("pbFirmware_Write_WriteProcess");
    auto *read = f.widget<QProgressBar>("pbFirmware_Write_ReadProcess");
    // The bars of the restart waits end at 31: 30 steps for the seconds of a full wait and a last
    // one for its end, as unitNeverRegistersAgain shows.
    QCOMPARE(on->maximum(), 31);
    QCOMPARE(off->maximum(), 31);
    for (QProgressBar *bar : {on, off, write, read})
        QCOMPARE(bar->value(), 0);
    QCOMPARE(f.widget<QStackedWidget>("swFirmware")->currentIndex(), 1);
    auto *writeButton = f.widget<QRadioButton>("rbFirmware_Write");
    QVERIFY(writeButton->isChecked());
    // The bold weight marks the write choice while it is selected; it is compared as int so that a
    // failure prints a number.
    QCOMPARE(int(writeButton->font().weight()), int(QFont::Bold));
    QCOMPARE(f.widget<QLineEdit>("leFirmware_Write_Version_External")->text(), QStringLiteral("?"));
    QVERIFY(f.widget<QLineEdit>("leFirmware_Write_File")->text().isEmpty());
    QVERIFY(!f.widget<QLineEdit>("leFirmware_Write_File")->isEnabled());
    QVERIFY(!f.widget<QPushButton>("btnFirmware_Write_Open")->isEnabled());
    QVERIFY(f.widget<QRadioButton>("rbFirmwareBundle")->isChecked());

    // Leaving the write choice takes the weight back and keeps the write page.
    f.widget<QRadioButton>("rbFirmware_Read")->setChecked(true);
    QCOMPARE(int(writeButton->font().weight()), int(QFont::Normal));
    QCOMPARE(f.widget<QStackedWidget>("swFirmware")->currentIndex(), 1);
}

// Each row names its chunk count, which must be the image size divided by 256: 32768 bytes give
// 128 chunks and 65536 bytes give 256.
void FirmwareTest::fullWrite_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("chunks");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("extra"); // more simulator arguments
    QTest::newRow("type 2, 128 chunks") << 2 << 128 << "3.1" << QStringList();
    QTest::newRow("type 4, 256 chunks") << 4 << 256 << "4.2" << QStringList();
    QTest::newRow("type 6, 256 chunks") << 6 << 256 << "5.3" << QStringList();
    QTest::newRow("type 7, 256 chunks") << 7 << 256 << "7.4" << QStringList();
    // A unit that sends its answers to the port it registers to.
    QTest::newRow("type 2, answers to the server port")
            << 2 << 128 << "3.1" << QStringList {"--answer-to", "server"};
}

void FirmwareTest::fullWrite()
{
    QFETCH(int, type);
    QFETCH(int, chunks);
    QFETCH(QString, version);
    QFETCH(QStringList, extra);
    const QByteArray image = carriedImage(type);
    // Fails at once if the image is missing or has another size, before the slow transfer begins
    // and before image bytes are indexed below.
    QCOMPARE(image.size(), chunks * 256);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString flashPath = dir.filePath(QStringLiteral("flash.bin"));
    WindowFixture f;
    // The answer for the start question. The success box that follows needs none queued.
    f.boxes().queueAnswer(QMessageBox::Yes);
    QVERIFY2(f.connectAny(QStringList {"--type", QString::number(type), "--restart-delay",
                                       simRestartArgs(), "--interval", "500", "--flash-out",
                                       flashPath}
                          + extra),
             qPrintable(f.errorText()));
    f.selectPage(FirmwareTab);
    auto *imageVersion = f.widget<QLineEdit>("leFirmware_Write_Version_Internal");
    // The image version is already shown after connecting, before any command is executed.
    QCOMPARE(imageVersion->text(), version);

    f.execute();
    // Two boxes are expected, the question and the result. The wait accepts two or more so that it
    // ends in any case, and the exact count is compared afterwards; on a timeout the message lists
    // the boxes seen.
    QTRY_VERIFY2_WITH_TIMEOUT(f.boxes().count() >= 2, qPrintable(describe(f.boxes().boxes())),
                              60000);
    QVERIFY(f.waitReady());
    const QList<Box> boxes = f.boxes().boxes();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Загрузка прошивки"));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Question);
    // No --version is given to the simulator in this test, so 2.5 is the version it reports by
    // itself. It lies below all four image versions, which is why each row expects the
    // recommendation to update.
    QCOMPARE(boxes.at(0).text,
             QStringLiteral("Версия прошивки в домофоне '2.5' ниже чем в программе '%1'. "
                            "Обновление рекомендуется.\n\n%2")
                     .arg(version, Question));
    QCOMPARE(boxes.at(1).title, QStringLiteral("Загрузка прошивки"));
    QCOMPARE(boxes.at(1).text, QStringLiteral("Операция выполнена успешно."));
    QCOMPARE(boxes.at(1).icon, QMessageBox::Information);
    QCOMPARE(f.part<FirmwarePage>()->hardwareType(), quint8(type));

    // Every bar ends full; the chunk bars show the whole image.
    const QList<QPair<const char *, int>> bars {{"pbFirmware_Write_BootloaderOn", 31},
                                                {"pbFirmware_Write_WriteProcess", chunks},
                                                {"pbFirmware_Write_ReadProcess", chunks},
                                                {"pbFirmware_Write_BootloaderOff", 31}};
    for (const auto &bar : bars) {
        auto *widget = f.widget<QProgressBar>(bar.first);
        QCOMPARE(widget->maximum(), bar.second);
        QCOMPARE(widget->value(), bar.second);
    }

    // The simulator's flash holds the image.
    QTRY_COMPARE_WITH_TIMEOUT(fileBytes(flashPath).size(), image.size(), 10000);
    QVERIFY(fileBytes(flashPath) == image);

    // The chain: version query, bootloader on, every chunk written, every
    // chunk read back, bootloader off; each request in its layout.
    const QList<QByteArray> requests = requestsOf(f.sim().received());
    QCOMPARE(requestSummary(requests), fullChain(chunks));
    // The device id 1 with its low byte first, then the PIN 1234 as ASCII digits. These six bytes
    // start at offset 7 in each request, whatever the command.
    const QByteArray idPin = QByteArray::fromHex("0100"
                                                 "31323334");
    for (const QByteArray &request : requests) {
        QCOMPARE(request.mid(7, 6), idPin);
        switch (quint8(request.at(2))) {
        case 5:
            QCOMPARE(request.left(3), QByteArray::fromHex("010305"));
            QCOMPARE(request.size(), 21);
            break;
        case 7:
            QCOMPARE(request.left(3), QByteArray::fromHex("010307"));
            QCOMPARE(request.size(), 22);
            break;
        case 9: {
            QCOMPARE(request.left(3), QByteArray::fromHex("010309"));
            // The size of a write request is the 21-byte header, one byte for the chunk number and
            // 256 data bytes: 21 + 1 + 256 = 278. The bootloader and read requests stop after the
            // one byte and have 22.
            QCOMPARE(request.size(), 278);
            const int chunk = quint8(request.at(21));
            // The data must come from the place its chunk number names: chunk 3 has to carry the
            // image bytes 768 to 1023. QVERIFY is enough here, as the order of the chunks has been
            // compared already.
            QVERIFY(request.mid(22) == image.mid(chunk * 256, 256));
            break;
        }
        case 8:
            QCOMPARE(request.left(3), QByteArray::fromHex("010308"));
            QCOMPARE(request.size(), 22);
            break;
        default:
            QFAIL("unexpected request");
        }
    }

    // Firmware traffic is not traced; the transfer leaves its start and its
    // end, in the list and in the log file.
    QCOMPARE(hexTraceLines(f), 0);
    // The common middle part of both transfer lines, with a space at its end so that the outcome
    // can be appended directly. The lines are matched from their end because they begin with a
    // bracketed prefix.
    const QString unit = QStringLiteral("Загрузка прошивки %1 в домофон 127.0.0.1:%2 ")
                                 .arg(version)
                                 .arg(f.sim().commandPort());
    const QStringList lines = transferLines(f);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith(unit + QStringLiteral("начата.")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(unit + QStringLiteral("завершена успешно.")),
             qPrintable(lines.at(1)));
    QVERIFY(logFileText(f).contains(unit + QStringLiteral("завершена успешно.")));

    // Back from the bootloader the unit registers with the image's version.
    QVERIFY(f.sim().waitForSent(
            [&](const QByteArray &d) {
                return d.size() >= 43 && d.at(1) == 1
                        && quint8(d.at(14)) == quint8(image.at(image.size() - 2))
                        && quint8(d.at(15)) == quint8(image.at(image.size() - 1));
            },
            10000));
}

// The rows fix the order of versions: the major number decides and the minor number counts only
// when the majors are equal. So 2.200 is lower than 3.1 and 5.0 is higher than 4.2. The 200 also
// needs the upper half of a byte. 0.0 is a case of its own and must not be reported as merely
// lower.
void FirmwareTest::versionQuestion_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("unitVersion");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("chunks");
    QTest::newRow("same") << 1 << "3.1"
                          << "Версия прошивки в домофоне '3.1' и программе '3.1' совпадают. "
                             "Обновление не требуется."
                          << 128;
    QTest::newRow("lower") << 1 << "2.9"
                           << "Версия прошивки в домофоне '2.9' ниже чем в программе '3.1'. "
                              "Обновление рекомендуется."
                           << 128;
    QTest::newRow("higher") << 1 << "3.2"
                            << "Версия прошивки в домофоне '3.2' выше чем в программе '3.1'. "
                               "Обновление не рекомендуется."
                            << 128;
    QTest::newRow("bootloader mode")
            << 1 << "0.0"
            << "Домофон в режиме загрузки прошивки. Обновление рекомендуется." << 128;
    QTest::newRow("lower major, higher minor")
            << 2 << "2.200"
            << "Версия прошивки в домофоне '2.200' ниже чем в программе '3.1'. "
               "Обновление рекомендуется."
            << 128;
    QTest::newRow("higher major, lower minor")
            << 4 << "5.0"
            << "Версия прошивки в домофоне '5.0' выше чем в программе '4.2'. "
               "Обновление не рекомендуется."
            << 256;
    QTest::newRow("type 5 lower") << 5 << "5.2"
                                  << "Версия прошивки в домофоне '5.2' ниже чем в программе "
                                     "'5.3'. Обновление рекомендуется."
                                  << 256;
    QTest::newRow("type 7 same") << 7 << "7.4"
                                 << "Версия прошивки в домофоне '7.4' и программе '7.4' "
                                    "совпадают. Обновление не требуется."
                                 << 256;
}

void FirmwareTest::versionQuestion()
{
    QFETCH(int, type);
    QFETCH(QString, unitVersion);
    QFETCH(QString, line);
    QFETCH(int, chunks);

    WindowFixture f; // no answer queued: the question gets No
    QVERIFY2(f.connectAny({"--type", QString::number(type), "--version", unitVersion}),
             qPrintable(f.errorText()));
    f.selectPage(FirmwareTab);
    QVERIFY(f.executeAndWait());
    // One box means that the refused question was not followed by an error or a cancellation
    // message.
    QTRY_COMPARE(f.boxes().count(), 1);
    const Box box = f.boxes().boxes().at(0);
    QCOMPARE(box.title, QStringLiteral("Загрузка прошивки"));
    QCOMPARE(box.text, line + QStringLiteral("\n\n") + Question);
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    // One Enter must not start a flash.
    QCOMPARE(box.defaultButton, QMessageBox::No);

    // No leaves the unit untouched: nothing after the version query.
    QTest::qWait(500);
    QCOMPARE(requestSummary(requestsOf(f.sim().received())), QStringList {"5"});
    QVERIFY(f.isReady());
    QCOMPARE(f.boxes().count(), 1);
    // The chunk bars take their range from the hardware type even when the operator refuses: 128
    // for types 1 and 2, 256 for the others. Their values stay at 0 because nothing was
    // transferred.
    QCOMPARE(f.widget<QProgressBar>("pbFirmware_Write_WriteProcess")->maximum(), chunks);
    QCOMPARE(f.widget<QProgressBar>("pbFirmware_Write_ReadProcess")->maximum(), chunks);
    QCOMPARE(f.widget<QProgressBar>("pbFirmware_Write_BootloaderOn")->value(), 0);
    QCOMPARE(f.widget<QProgressBar>("pbFirmware_Write_WriteProcess")->value(), 0);
    QCOMPARE(f.widget<QLineEdit>("leFirmware_Write_Version_Internal")->text(),
             Protocol::carriedImageVersion(quint8(type)));
}

// The offset counts inside the chunk. Chunk 127 with offset 255 is byte 127 * 256 + 255 = 32767,
// the very last of a 128-chunk image; chunk 255 with offset 0 is byte 65280, the start of the last
// chunk of a large one.
void FirmwareTest::readBackDifference_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("offset");
    QTest::newRow("first byte") << 1 << 0 << 0;
    QTest::newRow("inside") << 2 << 5 << 17;
    QTest::newRow("version byte of a 128-chunk image") << 1 << 127 << 255;
    QTest::newRow("last chunk of a 256-chunk image") << 3 << 255 << 0;
}

void FirmwareTest::readBackDifference()
{
    QFETCH(int, type);
    QFETCH(int, chunk);
    QFETCH(int, offset);
    WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    // The simulator is told to falsify one byte when it is read back, given as chunk and offset,
    // for example 5:17. The writes themselves go through normally, so the difference can only be
    // noticed in the read phase.
    QVERIFY2(f.connectAny({"--type", QString::number(type), "--restart-delay", simRestartArgs(),
                           "--interval", "500", "--corrupt-readback",
                           QStringLiteral("%1:%2").arg(chunk).arg(offset)}),
             qPrintable(f.errorText()));
    f.selectPage(FirmwareTab);
    f.execute();
    QTRY_VERIFY_WITH_TIMEOUT(f.boxes().count() >= 2, 60000);
    QVERIFY(f.waitReady());
    // Leaves time for a further box or a further request, which the exact comparisons below would
    // then report.
    QTest::qWait(300);
    const QList<Box> boxes = f.boxes().boxes();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(1).title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes.at(1).text, CompareError);
    QCOMPARE(boxes.at(1).icon, QMessageBox::Critical);
    // The unit stays in its bootloader: the box says how to recover, and
    // the transfer's last line names the differing block.
    QCOMPARE(boxes.at(1).informativeText, Recovery);
    // For chunk 5 the line has to end with "блок 5", the comparison error and the recovery text.
    // The number is filled in first, then the two texts together take the places that remain.
    const QString end =
            QStringLiteral("не завершена (блок %1): %2 %3").arg(chunk).arg(CompareError, Recovery);
    QVERIFY2(transferLines(f).last().endsWith(end), qPrintable(transferLines(f).last()));
    QVERIFY(logFileText(f).contains(end));

    // The read stops at the differing chunk; the bootloader stays on.
    const QStringList summary = requestSummary(requestsOf(f.sim().received()));
    QCOMPARE(summary.last(), QStringLiteral("8:%1").arg(chunk));
    QVERIFY(!summary.contains(QStringLiteral("7:0")));
    // The bar counts verified chunks, so it stops at the number of the differing one: with chunk 5
    // the chunks 0 to 4 were good and the value is 5, with chunk 0 it is still 0.
    QCOMPARE(f.widget<QProgressBar>("pbFirmware_Write_ReadProcess")->value(), chunk);
}

void FirmwareTest::unknownType_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("0") << 0;
    QTest::newRow("8") << 8;
    QTest::newRow("255") << 255;
}

// A unit with an unknown type can be connected, but executing ends with an error right after the
// version query. There is no question first: the error is the sole box, and no bootloader request
// follows it.
void FirmwareTest::unknownType()
{
    QFETCH(int, type);
    WindowFixture f;
    QVERIFY2(f.connectAny({"--type", QString::number(type)}), qPrintable(f.errorText()));
    QCOMPARE(f.widget<QLineEdit>("leFirmware_Write_Version_Internal")->text(), QStringLiteral("?"));
    f.selectPage(FirmwareTab);
    QVERIFY(f.executeAndWait());
    QTRY_COMPARE(f.boxes().count(), 1);
    QCOMPARE(f.boxes().boxes().at(0).title, QStringLiteral("Ошибка"));
    // The message names the type as a plain number, so 255 must appear as 255 and not as a
    // negative byte.
    QCOMPARE(f.boxes().boxes().at(0).text,
             QStringLiteral("Неизвестный тип домофона '%1'").arg(type));
    QCOMPARE(f.part<FirmwarePage>()->hardwareType(), quint8(type));
    QTest::qWait(300);
    QCOMPARE(requestSummary(requestsOf(f.sim().received())), QStringList {"5"});
}

// The restart wait runs inside the answer handler, so what the operator does
// meanwhile is done from inside its event processing: from a bar's
// valueChanged signal and a short timer.
static void onBarValue(QProgressBar *bar, int value, std::function<void()> action)
{
    // The bar is the context object of both the connection and the timer, so neither outlives it.
    // The bar counts seconds, and 300 ms after it reaches 1 it still shows 1; the tests rely on
    // this when they compare the value after cancelling.
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [=](int current) {
        if (current == value)
            QTimer::singleShot(300, bar, action);
    });
}

// With --no-reregister the unit never ends the wait, so the cancel is what ends it. Three boxes
// follow in fixed order: the start question, the abort question and the cancellation message with
// the recovery text.
void FirmwareTest::cancelDuringBootloaderOnWait()
{
    WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    f.boxes().queueAnswer(QMessageBox::Yes); // abort, when asked
    QVERIFY2(f.connectAny({"--type", "1", "--no-reregister"}), qPrintable(f.errorText()));
    auto *bar = f.widget<QProgressBar>("pbFirmware_Write_BootloaderOn");
    auto *cancel = f.widget<QPushButton>("btnCancel");
    onBarValue(bar, 1, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
    f.selectPage(FirmwareTab);
    f.execute();
    QTRY_VERIFY_WITH_TIMEOUT(f.boxes().count() >= 3, 40000);
    QVERIFY(f.waitReady());
    QCOMPARE(f.boxes().boxes().at(1).text, AbortQuestion);
    QCOMPARE(f.boxes().boxes().at(2).text, Cancelled);
    QCOMPARE(f.boxes().boxes().at(2).title, QStringLiteral("Ошибка"));
    QCOMPARE(f.boxes().boxes().at(2).informativeText, Recovery);
    const QStringList events = f.events();
    // The cancellation message is logged before the closing line of the transfer; both orders
    // would look alike in the boxes, so the last two events are compared by position.
    QVERIFY(events.at(events.size() - 2).endsWith(Cancelled));
    QVERIFY2(events.last().endsWith(QStringLiteral("не завершена: %1 %2").arg(Cancelled, Recovery)),
             qPrintable(events.last()));
    QCOMPARE(bar->value(), 1);
    QTest::qWait(300);
    QCOMPARE(requestSummary(requestsOf(f.sim().received())), (QStringList {"5", "7:1"}));
}

// Here the cancel comes after the whole image was written and verified. A single Yes is queued,
// for the start question, and two boxes in all are expected.
void FirmwareTest::cancelDuringBootloaderOffWait()
{
    WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    QVERIFY2(f.connectAny({"--type", "1", "--no-reregister"}), qPrintable(f.errorText()));
    auto *on = f.widget<QProgressBar>("pbFirmware_Write_BootloaderOn");
    auto *off = f.widget<QProgressBar>("pbFirmware_Write_BootloaderOff");
    auto *cancel = f.widget<QPushButton>("btnCancel");
    TestSupport::SimProcess *sim = &f.sim();
    // One registration ends the first wait; the second is cancelled.
    onBarValue(on, 1, [sim] { sim->writeLine(QStringLiteral("register")); });
    onBarValue(off, 1, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
    f.selectPage(FirmwareTab);
    f.execute();
    QTRY_VERIFY_WITH_TIMEOUT(f.boxes().count() >= 2, 40000);
    QVERIFY(f.waitReady());
    // The unit confirmed its bootloader off: nothing to ask, nothing to
    // recover.
    QCOMPARE(f.boxes().count(), 2);
    QCOMPARE(f.boxes().boxes().at(1).text, Cancelled);
    QVERIFY(f.boxes().boxes().at(1).informativeText.isEmpty());
    // The registration ends the first wait, and the bar jumps from its current second to 31. The
    // second bar stays at 1, where the cancel met it.
    QCOMPARE(on->value(), 31);
    QCOMPARE(off->value(), 1);
    QCOMPARE(f.widget<QProgressBar>("pbFirmware_Write_ReadProcess")->value(), 128);
    // The request to switch the bootloader off was already sent and answered, so the chain is
    // complete although the command reports a cancellation.
    QCOMPARE(requestSummary(requestsOf(f.sim().received())), fullChain(128));
}

void FirmwareTest::cancelDuringChunkPhase_data()
{
    QTest::addColumn<bool>("verifying"); // the read-back, else the writes
    QTest::addColumn<int>("done"); // chunks written or verified when cancelled
    // A few fixed moments and a few drawn at random (the seed in the name).
    QTest::newRow("after the first write") << false << 1;
    QTest::newRow("after the last write") << false << 128;
    QTest::newRow("after the first read") << true << 1;
    QTest::newRow("after the last read") << true << 128;
    // The fixed seed makes the generator give the same sequence in each run, so a failing row can
    // be repeated under its name.
    QRandomGenerator random(20261218);
    for (int i = 0; i < 4; ++i) {
        const bool verifying = i % 2;
        // bounded(126) gives 0 to 125, so the count lies between 2 and 127. The first and the last
        // chunk are left out, as they have their own rows above.
        const int done = 2 + int(random.bounded(126));
        QTest::addRow("%s %d", verifying ? "read" : "write", done) << verifying << done;
    }
}

void FirmwareTest::cancelDuringChunkPhase()
{
    // A unit that answers at once: the cancel falls between two requests of
    // the chain, which stops there and never reports success.
    QFETCH(bool, verifying);
    QFETCH(int, done);
    // Type 1 has 128 chunks, so 128 in the data means the end of a phase; version 2.5 is lower
    // than the image's 3.1.
    ScriptedUnit unit(1, 2, 5);
    WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    f.boxes().queueAnswer(QMessageBox::Yes); // abort, when asked
    QVERIFY(connectToScriptedUnit(f, unit));
    auto *bar = f.widget<QProgressBar>(verifying ? "pbFirmware_Write_ReadProcess"
                                                 : "pbFirmware_Write_WriteProcess");
    auto *cancel = f.widget<QPushButton>("btnCancel");
    // The click is made directly in the signal and not through onBarValue: this unit answers so
    // quickly that a delay of 300 ms would let further chunks through and the bar would no longer
    // stand at the expected count.
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [=](int value) {
        if (value == done)
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    f.selectPage(FirmwareTab);
    f.execute();
    QTRY_VERIFY_WITH_TIMEOUT(f.boxes().count() >= 3, 40000);
    QVERIFY(f.waitReady());
    QTest::qWait(300);
    QCOMPARE(f.boxes().count(), 3);
    QCOMPARE(f.boxes().boxes().at(1).text, AbortQuestion);
    QCOMPARE(f.boxes().boxes().at(2).text, Cancelled);
    QCOMPARE(f.boxes().boxes().at(2).informativeText, Recovery);
    QCOMPARE(bar->value(), done);
    const QStringList requests = requestSummary(requestsOf(unit.requests));
    // Chunks count from 0 and the bar counts finished ones, so a cancel at 20 leaves chunk 19 as
    // the last request. At 128 it is chunk 127: neither the first read after the writes nor the
    // bootloader-off request after the reads may follow.
    QCOMPARE(requests.last(), QStringLiteral("%1:%2").arg(verifying ? 8 : 9).arg(done - 1));
}

void FirmwareTest::closingDuringRestartWait()
{
    // Closing the window asks first; aborted, it ends the connection and the
    // wait stops with it, without a cancellation message and without making
    // the controls ready again. The log file keeps the transfer's end.
    WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    f.boxes().queueAnswer(QMessageBox::Yes); // abort, when asked
    QVERIFY2(f.connectAny({"--type", "1", "--no-reregister"}), qPrintable(f.errorText()));
    auto *on = f.widget<QProgressBar>("pbFirmware_Write_BootloaderOn");
    MainWindow *window = f.window();
    onBarValue(on, 1, [window] { window->close(); });
    f.selectPage(FirmwareTab);
    f.execute();
    // No third box appears when closing, so the test waits for the window to disappear and not for
    // a number of boxes.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 40000);
    QVERIFY(window->threads().isEmpty());
    QTest::qWait(500);
    QCOMPARE(f.boxes().count(), 2); // the questions only
    QCOMPARE(f.boxes().boxes().at(1).text, AbortQuestion);
    QVERIFY(logFileText(f).contains(
            QStringLiteral("не завершена: прервана оператором. %1").arg(Recovery)));
    QVERIFY(!f.widget<QPushButton>("btnExecute")->isEnabled());
    // A value below 31 shows that the wait was broken off and neither ran out nor was ended by a
    // registration.
    QVERIFY(on->value() < 31);
    QCOMPARE(requestSummary(requestsOf(f.sim().received())), (QStringList {"5", "7:1"}));
}

void FirmwareTest::noImages()
{
    // Switched before the window is created, so that the fixture starts without images. cleanup
    // brings the good set back.
    useImages(ImageSet::None);
    for (int type = 0; type <= 8; ++type)
        QCOMPARE(Protocol::carriedImageVersion(quint8(type)), QStringLiteral("?"));

    WindowFixture f;
    // This Yes should remain unused. If the question did appear, the transfer would go on and be
    // caught by the number of boxes and by the requests.
    f.boxes().queueAnswer(QMessageBox::Yes);
    QVERIFY2(f.connectAny({"--type", "1"}), qPrintable(f.errorText()));
    QCOMPARE(f.widget<QLineEdit>("leFirmware_Write_Version_Internal")->text(), QStringLiteral("?"));
    f.selectPage(FirmwareTab);
    QVERIFY(f.executeAndWait());
    QTRY_COMPARE(f.boxes().count(), 1);
    const Box box = f.boxes().boxes().at(0);
    QCOMPARE(box.title, QStringLiteral("Ошибка"));
    // The name inside the quotation marks is left open but must not be empty; the rest of the
    // message is fixed.
    QVERIFY2(QRegularExpression(QStringLiteral("^Ошибка открытия файла: \".+\"\\.$"))
                     .match(box.text)
                     .hasMatch(),
             qPrintable(box.text));
    QTest::qWait(300);
    QCOMPARE(requestSummary(requestsOf(f.sim().received())), QStringList {"5"});
}

// Both directions are tried, one image that is a byte too long and one that is a byte too short,
// so a check for just a minimum or a maximum size would fail one row.
void FirmwareTest::wrongSizedImages_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("one byte long") << 2;
    QTest::newRow("one byte short") << 5;
}

void FirmwareTest::wrongSizedImages()
{
    QFETCH(int, type);
    useImages(ImageSet::WrongSize);
    // An image of the wrong size has no version either: its last two bytes are not at the expected
    // place, so the result is the same question mark as for a missing image.
    QCOMPARE(Protocol::carriedImageVersion(quint8(type)), QStringLiteral("?"));

    WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    QVERIFY2(f.connectAny({"--type", QString::number(type)}), qPrintable(f.errorText()));
    f.selectPage(FirmwareTab);
    QVERIFY(f.executeAndWait());
    QTRY_COMPARE(f.boxes().count(), 1);
    QCOMPARE(f.boxes().boxes().at(0).text, QStringLiteral("Неверный размер файла."));
    QTest::qWait(300);
    QCOMPARE(requestSummary(requestsOf(f.sim().received())), QStringList {"5"});
}

// Columns are command, occurrence, size, chunk, result, silent, the final message and the last
// request. The last request shows where the chain stopped: for a failed chunk it is that chunk's
// own request, so nothing may be sent after the bad answer.
void FirmwareTest::malformedAnswers_data()
{
    // command: the request whose answer is changed; occurrence: which one of
    // that command (0 = the first); size: the answer's size (-1 unchanged);
    // chunk: value put into byte 22 (-1 unchanged); result: result code (-1
    // unchanged); silent: no answer at all, the operator cancels.
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("lastRequest");

    // The general message for an answer too short for any command. Answers that are long enough in
    // general but wrong for their command get a message that names the command, as the write
    // answers of 14 and 22 bytes show.
    const QString shortAnswer = QStringLiteral("Неверный размер пакета ответа.");
    QTest::newRow("version answer of 21 bytes")
            << 5 << 0 << 21 << -1 << -1 << false << shortAnswer << "5";
    QTest::newRow("version answer of 45 bytes")
            << 5 << 0 << 45 << -1 << -1 << false
            << "Неверный размер пакета положительного ответа команды запроса версии."
            << "5";
    QTest::newRow("version answer with result 3")
            << 5 << 0 << -1 << -1 << 3 << false << "Неверный логин или пароль."
            << "5";
    QTest::newRow("bootloader answer of 22 bytes")
            << 7 << 0 << 22 << -1 << -1 << false << "Неверный размер ответа команды загрузчика."
            << "7:1";
    // Occurrence 1 is the second bootloader request, the one that switches it off. All chunks have
    // been written and verified by then, yet the transfer still counts as failed.
    QTest::newRow("bootloader-off answer of 22 bytes")
            << 7 << 1 << 22 << -1 << -1 << false << "Неверный размер ответа команды загрузчика."
            << "7:0";
    QTest::newRow("chunk write answer of 14 bytes")
            << 9 << 0 << 14 << -1 << -1 << false << shortAnswer << "9:0";
    QTest::newRow("chunk write answer of 22 bytes")
            << 9 << 0 << 22 << -1 << -1 << false
            << "Неверный размер ответа команды записи прошивки."
            << "9:0";
    QTest::newRow("chunk write answer of 22 bytes, chunk 64")
            << 9 << 64 << 22 << -1 << -1 << false
            << "Неверный размер ответа команды записи прошивки."
            << "9:64";
    // For writes the occurrence equals the chunk number, as chunks are sent in order from 0;
    // occurrence 3 therefore ends with request 9:3.
    QTest::newRow("chunk write answer with result 2")
            << 9 << 3 << -1 << -1 << 2 << false << "Неизвестная ошибка."
            << "9:3";
    // An answer that echoes another chunk than the one asked for fails the
    // transfer there, naming both.
    QTest::newRow("chunk write answer for chunk 200")
            << 9 << 0 << -1 << 200 << -1 << false
            << "Ошибка записи прошивки: домофон подтвердил блок 200 вместо блока 0."
            << "9:0";
    QTest::newRow("chunk read answer of 278 bytes")
            << 8 << 0 << 278 << -1 << -1 << false
            << "Неверный размер ответа команды чтения прошивки."
            << "8:0";
    QTest::newRow("chunk read answer for chunk 128")
            << 8 << 0 << -1 << 128 << -1 << false
            << "Ошибка сравнения прошивки: домофон вернул блок 128 вместо блока 0."
            << "8:0";
    QTest::newRow("chunk read answer for chunk 255")
            << 8 << 7 << -1 << 255 << -1 << false
            << "Ошибка сравнения прошивки: домофон вернул блок 255 вместо блока 7."
            << "8:7";
    // An answer that is too long is accepted: 279 bytes are filled up with zeros to 600, the
    // surplus is ignored, and the transfer goes on to switch the bootloader off and succeeds.
    QTest::newRow("chunk read answer of 600 bytes")
            << 8 << 127 << 600 << -1 << -1 << false << "Операция выполнена успешно."
            << "7:0";
    QTest::newRow("no answer to a chunk write, cancelled")
            << 9 << 5 << -1 << -1 << -1 << true << Cancelled << "9:5";
    QTest::newRow("no answer to a chunk read, cancelled")
            << 8 << 100 << -1 << -1 << -1 << true << Cancelled << "8:100";
}

void FirmwareTest::malformedAnswers()
{
    QFETCH(int, command);
    QFETCH(int, occurrence);
    QFETCH(int, size);
    QFETCH(int, chunk);
    QFETCH(int, result);
    QFETCH(bool, silent);
    QFETCH(QString, message);
    QFETCH(QString, lastRequest);

    ScriptedUnit unit(1, 2, 5);
    int seen = 0;
    bool silenced = false;
    // The rule returns true to send the answer and false to withhold it. It captures the locals by
    // reference, so the test can watch silenced from outside.
    unit.setTamper([&](const QByteArray &request, QByteArray *answer) {
        if (silenced)
            return false; // retransmissions stay unanswered too
        // The counter moves only for the chosen command, because the right side of the condition
        // is skipped for others. With command 9 and occurrence 3, seen is 0, 1 and 2 for the first
        // three writes, which pass unchanged, and 3 for the fourth, which is altered; later ones
        // no longer match.
        if (quint8(request.at(2)) != command || seen++ != occurrence)
            return true;
        if (silent) {
            silenced = true;
            return false;
        }
        // Single bytes are changed before the size is, while the answer still has its full length;
        // after truncating, byte 22 might not exist.
        if (chunk >= 0)
            (*answer)[22] = char(chunk);
        if (result >= 0)
            (*answer)[13] = char(result);
        // The first condition excludes -1, which would otherwise count as smaller than the answer;
        // in the second, -1 is never larger. So -1 leaves the length as it is.
        if (size >= 0 && size < answer->size())
            answer->truncate(size);
        else if (size > answer->size())
            answer->append(QByteArray(size - answer->size(), '\0'));
        return true;
    });

    WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    if (silent)
        f.boxes().queueAnswer(QMessageBox::Yes); // abort, when asked
    QVERIFY(connectToScriptedUnit(f, unit));
    f.selectPage(FirmwareTab);
    f.execute();
    if (silent) {
        // The cancel has to fall while a request waits for its answer, so the test first waits
        // until the unit has withheld one and then clicks.
        QTRY_VERIFY_WITH_TIMEOUT(silenced, 20000);
        QTest::qWait(100);
        QTest::mouseClick(f.widget<QPushButton>("btnCancel"), Qt::LeftButton);
    }
    // The number of questions differs from row to row, so the wait looks for a last box that is
    // not a question. The count is tested first because last() must not be called on an empty
    // list.
    QTRY_VERIFY2_WITH_TIMEOUT(f.boxes().count() >= 1
                                      && f.boxes().boxes().last().icon != QMessageBox::Question,
                              qPrintable(describe(f.boxes().boxes())), 40000);
    QVERIFY(f.waitReady());
    QTest::qWait(300);
    QCOMPARE(f.boxes().boxes().last().text, message);
    // A failed version answer ends the command before the start question, so command 5 has none; a
    // silent row has the abort question in addition. With the final message that makes one box for
    // the version rows, two for altered answers to other commands and three for silent rows.
    const int questions = (command == 5 ? 0 : 1) + (silent ? 1 : 0);
    QCOMPARE(f.boxes().count(), questions + 1);
    // From the bootloader request on, an end without success says how to
    // recover.
    const bool touched = command != 5 && message != QStringLiteral("Операция выполнена успешно.");
    QCOMPARE(f.boxes().boxes().last().informativeText, touched ? Recovery : QString());
    const bool loaded = message == QStringLiteral("Операция выполнена успешно.");
    // Three endings are possible: success, a transfer that was not finished, or, when the version
    // query failed, the error text itself in the transfer line.
    const QString end = loaded ? QStringLiteral("завершена успешно.")
            : touched          ? QStringLiteral("не завершена")
                               : message;
    QVERIFY2(transferLines(f).last().contains(end), qPrintable(transferLines(f).last()));
    // Retransmissions of the silent request are folded, so the last entry names the unanswered
    // request.
    QCOMPARE(requestSummary(requestsOf(unit.requests)).last(), lastRequest);
    QCOMPARE(hexTraceLines(f), 0);
}

void FirmwareTest::unitNeverRegistersAgain()
{
    // Each restart wait runs its full 30 s: the bar counts the seconds up to
    // 30, then jumps to 31, and the chain goes on.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString flashPath = dir.filePath(QStringLiteral("flash.bin"));
    WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    QVERIFY2(f.connectAny({"--type", "1", "--no-reregister", "--flash-out", flashPath}),
             qPrintable(f.errorText()));
    // The lists take each value the bars pass through, as the final value alone would not show a
    // skipped or repeated second. valueChanged is not emitted when a bar is set to the value it
    // already has.
    QList<int> onValues;
    QList<int> offValues;
    QObject::connect(f.widget<QProgressBar>("pbFirmware_Write_BootloaderOn"),
                     &QProgressBar::valueChanged, [&](int value) { onValues << value; });
    QObject::connect(f.widget<QProgressBar>("pbFirmware_Write_BootloaderOff"),
                     &QProgressBar::valueChanged, [&](int value) { offValues << value; });
    f.selectPage(FirmwareTab);
    f.execute();
    // The two waits alone take about a minute; the limit leaves another minute for the transfer
    // itself.
    QTRY_VERIFY_WITH_TIMEOUT(f.boxes().count() >= 2, 120000);
    QVERIFY(f.waitReady());
    QCOMPARE(f.boxes().boxes().at(1).text, QStringLiteral("Операция выполнена успешно."));

    QList<int> expected;
    for (int i = 1; i <= 31; ++i)
        expected << i;
    // Resetting a bar may report a 0, which is no part of the count. What remains must be exactly
    // 1 to 31 in order, once each.
    onValues.removeAll(0);
    offValues.removeAll(0);
    QCOMPARE(onValues, expected);
    QCOMPARE(offValues, expected);
    QVERIFY(fileBytes(flashPath) == carriedImage(1));
}

void FirmwareTest::abortQuestion_data()
{
    // How the operator tries to break the transfer off, and the answer.
    QTest::addColumn<QString>("how"); // "escape", "cancel button", "close"
    QTest::addColumn<bool>("abort");
    // Three ways of breaking off with two answers each make six rows.
    for (const char *how : {"escape", "cancel button", "close"}) {
        QTest::addRow("%s, continue", how) << QString::fromLatin1(how) << false;
        QTest::addRow("%s, abort", how) << QString::fromLatin1(how) << true;
    }
}

void FirmwareTest::abortQuestion()
{
    // In the middle of the writes, from the event loop as the operator's
    // key or click comes: the question appears with "continue" as its
    // default. Continued, the transfer ends with success and the image in
    // the flash; aborted, the unit is left in its bootloader and the
    // transfer's last line says so and how to recover.
    QFETCH(QString, how);
    QFETCH(bool, abort);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString flashPath = dir.filePath(QStringLiteral("flash.bin"));
    WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    // The first answer starts the transfer, the second is for the abort question: Yes gives the
    // transfer up, No lets it continue.
    f.boxes().queueAnswer(abort ? QMessageBox::Yes : QMessageBox::No);
    QVERIFY2(f.connectAny({"--type", "1", "--restart-delay", simRestartArgs(), "--interval", "500",
                           "--flash-out", flashPath}),
             qPrintable(f.errorText()));
    MainWindow *window = f.window();
    // The keys reach the window that is active.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *write = f.widget<QProgressBar>("pbFirmware_Write_WriteProcess");
    auto *cancel = f.widget<QPushButton>("btnCancel");
    // The signal comes once for the value 20 of 128, well inside the write phase. The zero timer
    // moves the action out of the signal handler into the event loop.
    QObject::connect(write, &QProgressBar::valueChanged, write, [=](int value) {
        if (value != 20)
            return;
        QTimer::singleShot(0, window, [=] {
            if (how == QLatin1String("escape")) {
                // The question of the start took the activation with it.
                window->activateWindow();
                (void)QTest::qWaitForWindowActive(window);
                // The key goes to the widget that has the focus, as a real key press would.
                // Without a focus widget the window itself gets it.
                QWidget *focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : window, Qt::Key_Escape);
            } else if (how == QLatin1String("cancel button")) {
                QTest::mouseClick(cancel, Qt::LeftButton);
            } else {
                window->close();
            }
        });
    });
    f.selectPage(FirmwareTab);
    f.execute();
    // Four of the rows, as well as closing with the answer No, end with three boxes. Closing with
    // Yes stops at two and hides the window, so the second condition ends the wait there.
    QTRY_VERIFY_WITH_TIMEOUT(f.boxes().count() >= 3 || !window->isVisible(), 60000);
    QVERIFY(f.boxes().count() >= 2);
    const Box question = f.boxes().boxes().at(1);
    QCOMPARE(question.title, QStringLiteral("Загрузка прошивки"));
    QCOMPARE(question.text, AbortQuestion);
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.defaultButton, QMessageBox::No);

    // The image version 3.1 belongs to type 1, which this test uses; the port is that of the
    // running simulator and differs between runs.
    const QString unit = QStringLiteral("Загрузка прошивки 3.1 в домофон 127.0.0.1:%1 ")
                                 .arg(f.sim().commandPort());
    if (!abort) {
        QVERIFY(window->isVisible());
        QVERIFY(f.waitReady(60000));
        QCOMPARE(f.boxes().count(), 3);
        QCOMPARE(f.boxes().boxes().at(2).text, QStringLiteral("Операция выполнена успешно."));
        // The simulator may write its file after the success box, so the comparison is repeated
        // for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(flashPath) == carriedImage(1), 10000);
        QVERIFY(transferLines(f).last().endsWith(unit + QStringLiteral("завершена успешно.")));
        QVERIFY(logFileText(f).contains(unit + QStringLiteral("завершена успешно.")));
        return;
    }

    const QStringList summary = requestSummary(requestsOf(f.sim().received()));
    // Without 7:0 the unit was never told to leave its bootloader, which is the state the recovery
    // text is about.
    QVERIFY(!summary.contains(QStringLiteral("7:0")));
    QString end;
    if (how == QLatin1String("close")) {
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(window->threads().isEmpty());
        QCOMPARE(f.boxes().count(), 2);
        // Closing has its own reason in the log line, the operator, in place of the cancellation
        // message that the other two ways show in a box and repeat in the line.
        end = unit + QStringLiteral("не завершена: прервана оператором. ") + Recovery;
    } else {
        QVERIFY(f.waitReady());
        QCOMPARE(f.boxes().count(), 3);
        QCOMPARE(f.boxes().boxes().at(2).text, Cancelled);
        QCOMPARE(f.boxes().boxes().at(2).informativeText, Recovery);
        end = unit + QStringLiteral("не завершена: %1 %2").arg(Cancelled, Recovery);
        QVERIFY2(transferLines(f).last().endsWith(end), qPrintable(transferLines(f).last()));
    }
    // The log file is checked for all three ways, since after closing it is what remains of the
    // transfer; it must hold both the end and the start.
    QVERIFY2(logFileText(f).contains(end), qPrintable(logFileText(f)));
    QVERIFY(logFileText(f).contains(unit + QStringLiteral("начата.")));
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it, at the end.
DORMIKON_WINDOW_TEST_MAIN(FirmwareTest)

#include "tst_firmware.moc"
