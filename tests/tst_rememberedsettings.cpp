// The operator's choices brought back by a new start: the readers of stored
// values on their own, restarts with prepared settings files (whole, damaged,
// out of range, naming gone devices and files), and choices made in the
// window reaching the file at once, as a killed program leaves it.

#include "audiodevices.h"
#include "audiotestutil.h"
#include "mainwindow.h"
#include "pages/sounddevices.h"
#include "settingsstore.h"
#include "storedvalue.h"
#include "testsupport.h"
#include "windowtestutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::child;
using TestSupport::WindowPtr;

namespace {

// Starts as null; main passes the address of this pointer to the runner along with the test class.
QTemporaryDir *settingsDir = nullptr;

// The store's file, where a restart reads it.
QString storeFile()
{
    // The object is a temporary that sets no value, so asking for the path writes nothing. The
    // path is worked out anew at each call and follows whatever settings folder is in force then.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("dormikon.ru"),
                     QStringLiteral("vexo-emu"))
            .fileName();
}

// QVERIFY and QCOMPARE return only from the function they stand in: when a check fails here the
// test is marked as failed, but the calling test function still goes on.
void writeStore(const QByteArray &contents)
{
    QFile::remove(storeFile());
    // QFile does not create missing folders, so on a fresh settings path the open below would fail
    // without this.
    QDir().mkpath(QFileInfo(storeFile()).path());
    QFile file(storeFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), qint64(contents.size()));
}

// A window as a new start makes it, from whatever the store holds.
WindowPtr restart()
{
    // Each call builds another window and closes none, so a test can hold several at once; the
    // returned pointer owns its window.
    WindowPtr window(new MainWindow);
    TestSupport::showWindow(window.get());
    return window;
}

// What the operator sees of the remembered choices.
struct Shown
{
    // One of "address", "id" and "any", the words the store uses as well, or "none" when no mode
    // button is checked. No expected record holds "none", so that state fails the comparison.
    QString mode;
    QString address;
    int listenPort = 0;
    int listenId = 0;
    bool routing = false;
    int commandPort = 0;
    int soundPort = 0;
    QString source;
    QString inputDevice;
    QString outputDevice;
    QString rate;
    QString wavFile;
    bool newestFirst = false;
};

// Reads the widgets by object name and not the store, so a value counts as restored only when it
// has reached the form.
Shown shown(const WindowPtr &window)
{
    Shown s;
    s.mode = child<QRadioButton>(window, "rbAddress")->isChecked() ? "address"
            : child<QRadioButton>(window, "rbID")->isChecked()     ? "id"
            : child<QRadioButton>(window, "rbListen")->isChecked() ? "any"
                                                                   : "none";
    s.address = child<QLineEdit>(window, "leListenAddress")->text();
    s.listenPort = child<QSpinBox>(window, "sbListenPort")->value();
    s.listenId = child<QSpinBox>(window, "sbListedID")->value();
    s.routing = child<QCheckBox>(window, "cbRouting")->isChecked();
    s.commandPort = child<QSpinBox>(window, "sbLocalCmd")->value();
    s.soundPort = child<QSpinBox>(window, "sbLocalSnd")->value();
    // Only the file button is asked: whatever else is selected counts as "device".
    s.source = child<QRadioButton>(window, "rbSndSource_File")->isChecked() ? "file" : "device";
    s.inputDevice = child<QComboBox>(window, "cbSndSource_Devices")->currentText();
    s.outputDevice = child<QComboBox>(window, "cbSndTarget_Devices")->currentText();
    // The text of the item and not a number, hence the quoted rates in the expected records.
    s.rate = child<QComboBox>(window, "cbFreq")->currentText();
    s.wavFile = child<QLineEdit>(window, "leFileName")->text();
    s.newestFirst = child<QCheckBox>(window, "cbFirst")->isChecked();
    return s;
}

// The form's defaults, with the system's default devices.
Shown defaults()
{
    // Every field is set here, because the initial values in the struct are not those of the form:
    // there listenPort is 0 and newestFirst is false.
    Shown s;
    s.mode = "any";
    s.address = "192.168.0.127";
    s.listenPort = 5757;
    s.listenId = 0;
    s.routing = false;
    s.commandPort = 5757;
    s.soundPort = 5758;
    s.source = "device";
    // Asked of the system at run time, as the names differ from one machine to the next.
    s.inputDevice = AudioDevices::name(AudioDevices::defaultDevice(AudioDevices::Direction::Input));
    s.outputDevice =
            AudioDevices::name(AudioDevices::defaultDevice(AudioDevices::Direction::Output));
    s.rate = "8000";
    s.wavFile = QString();
    s.newestFirst = true;
    return s;
}

// A device of the lists other than the default one where there is one.
QString otherDevice(AudioDevices::Direction direction)
{
    // The search begins with the default name, so a machine with a single device gets that one
    // back. The rows built on it still pass there, but cannot tell a restored device from the
    // default.
    const QString standard = AudioDevices::name(AudioDevices::defaultDevice(direction));
    QString other = standard;
    // There is no break, so the last differing name wins: with A as the default and the list A, B,
    // C the result is C. Names are compared, so a second device with the default's name does not
    // count as another.
    for (const QString &name : AudioDevices::names(AudioDevices::available(direction))) {
        if (name != standard)
            other = name;
    }
    return other;
}

// The first field that differs ends this function, so a failure reports one field even if later
// ones differ too. The caller goes on after it.
void compareShown(const Shown &actual, const Shown &expected)
{
    QCOMPARE(actual.mode, expected.mode);
    QCOMPARE(actual.address, expected.address);
    QCOMPARE(actual.listenPort, expected.listenPort);
    QCOMPARE(actual.listenId, expected.listenId);
    QCOMPARE(actual.routing, expected.routing);
    QCOMPARE(actual.commandPort, expected.commandPort);
    QCOMPARE(actual.soundPort, expected.soundPort);
    QCOMPARE(actual.source, expected.source);
    QCOMPARE(actual.inputDevice, expected.inputDevice);
    QCOMPARE(actual.outputDevice, expected.outputDevice);
    QCOMPARE(actual.rate, expected.rate);
    QCOMPARE(actual.wavFile, expected.wavFile);
    QCOMPARE(actual.newestFirst, expected.newestFirst);
}

} // namespace

// Lets a Shown travel in a QVariant, which the "expected" column and its QFETCH need. The macro
// has to stand at global scope, outside the unnamed namespace, and before the first such use.
Q_DECLARE_METATYPE(Shown)

class TstRememberedSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row.
    void init();

    // Qt Test pairs the functions by name: the one ending in _data fills the table, then its
    // partner runs once per row. Renaming one of a pair means renaming both.
    void storedInteger_data();
    void storedInteger();
    void storedFlagAndText_data();
    void storedFlagAndText();

    void restartWithPreparedFile_data();
    void restartWithPreparedFile();
    void controlsFollowRestoredMode();
    void choicesReachTheFileAtOnce();
    void startingWritesNoChoice();

private:
    // Plain characters only: the prepared files are written by hand, and
    // the store's format writes others as escapes.
    QTemporaryDir files {QDir::tempPath() + QStringLiteral("/remembered-XXXXXX")};
};

void TstRememberedSettings::init()
{
    // Without this a row would start from what the previous one left behind. The "no store" row
    // depends on it, since its test writes nothing. The result is ignored because the file may
    // well not exist.
    QFile::remove(storeFile());
}

void TstRememberedSettings::storedInteger_data()
{
    QTest::addColumn<QVariant>("value");
    // A negative mark cannot clash with a real result, as the range asked for below is 1 to 65534.
    QTest::addColumn<int>("expected"); // -1: none

    QTest::newRow("number") << QVariant(5757) << 5757;
    QTest::newRow("text as the store gives it") << QVariant("5758") << 5758;
    QTest::newRow("lowest") << QVariant("1") << 1;
    QTest::newRow("highest") << QVariant("65534") << 65534;
    QTest::newRow("above") << QVariant("65535") << -1;
    QTest::newRow("below") << QVariant("0") << -1;
    QTest::newRow("negative") << QVariant("-5") << -1;
    // Twenty digits, more than 64 bits can hold: the reader has to notice the overflow and not
    // wrap round to some number in range.
    QTest::newRow("huge") << QVariant("99999999999999999999") << -1;
    // 2 to the power 63 is one more than the largest signed 64-bit number, so a signed conversion
    // would turn it negative.
    QTest::newRow("huge unsigned") << QVariant(qulonglong(1) << 63) << -1;
    QTest::newRow("trailing letters") << QVariant("5757x") << -1;
    // QString::toInt would skip the leading space here and accept the plus sign of the next row;
    // both must be refused, so the reader has to be stricter than that.
    QTest::newRow("space") << QVariant(" 5757") << -1;
    QTest::newRow("sign") << QVariant("+5757") << -1;
    QTest::newRow("fraction") << QVariant("57.5") << -1;
    // 0x167d is 5757, so the value would be in range; it is the notation that is refused.
    QTest::newRow("hexadecimal") << QVariant("0x167d") << -1;
    QTest::newRow("empty") << QVariant("") << -1;
    QTest::newRow("missing") << QVariant() << -1;
    // From here on the type of the value decides. QVariant itself would convert 5757.0 to 5757 and
    // true to 1, both within the range, so a check of the converted number alone would let them
    // through.
    QTest::newRow("real number") << QVariant(5757.0) << -1;
    QTest::newRow("flag") << QVariant(true) << -1;
    QTest::newRow("list") << QVariant(QStringList {"5757", "5758"}) << -1;
    QTest::newRow("bytes") << QVariant(QByteArray("5757")) << -1;
}

void TstRememberedSettings::storedInteger()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    const std::optional<int> read = StoredValue::integer(value, 1, 65534);
    // For the rows marked -1 this is the whole test; the optional is read only when it holds a
    // number.
    QCOMPARE(read.has_value(), expected >= 0);
    if (read)
        QCOMPARE(*read, expected);
}

void TstRememberedSettings::storedFlagAndText_data()
{
    // Each value goes through three readers, and the columns after it say what each one is to make
    // of it. The same value can be good for one and refused by another: "true" is a flag and a
    // text but no choice.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("flag"); // 0, 1, -1: none
    QTest::addColumn<bool>("text"); // a text of at most 15 characters
    QTest::addColumn<bool>("choice"); // "any", "address" or "id"

    QTest::newRow("true") << QVariant("true") << 1 << true << false;
    QTest::newRow("false") << QVariant("false") << 0 << true << false;
    // A real boolean is a flag but not a text, although QVariant could turn it into one.
    QTest::newRow("flag true") << QVariant(true) << 1 << false << false;
    QTest::newRow("TRUE") << QVariant("TRUE") << -1 << true << false;
    QTest::newRow("1") << QVariant("1") << -1 << true << false;
    QTest::newRow("yes") << QVariant("yes") << -1 << true << false;
    QTest::newRow("number") << QVariant(1) << -1 << false << false;
    // An empty text is still a text, unlike the missing value in the next row.
    QTest::newRow("empty") << QVariant("") << -1 << true << false;
    QTest::newRow("missing") << QVariant() << -1 << false << false;
    QTest::newRow("choice") << QVariant("address") << -1 << true << true;
    QTest::newRow("choice, other case") << QVariant("Address") << -1 << true << false;
    QTest::newRow("choice with space") << QVariant("id ") << -1 << true << false;
    // Exactly the 15 characters that the test allows; the next row has one digit more and is
    // refused, not cut to length.
    QTest::newRow("15 characters") << QVariant("192.168.100.127") << -1 << true << false;
    QTest::newRow("16 characters") << QVariant("192.168.100.1270") << -1 << false << false;
    // Only three characters, so it is the line feed and not the length that rules it out.
    QTest::newRow("line feed") << QVariant("id\n") << -1 << false << false;
    QTest::newRow("list") << QVariant(QStringList {"id"}) << -1 << false << false;
    QTest::newRow("bytes") << QVariant(QByteArray("id")) << -1 << false << false;
}

void TstRememberedSettings::storedFlagAndText()
{
    QFETCH(QVariant, value);
    QFETCH(int, flag);
    QFETCH(bool, text);
    QFETCH(bool, choice);

    const std::optional<bool> readFlag = StoredValue::flag(value);
    QCOMPARE(readFlag.has_value(), flag >= 0);
    if (readFlag)
        QCOMPARE(int(*readFlag), flag);
    QCOMPARE(StoredValue::text(value, 15).has_value(), text);
    if (text)
        QCOMPARE(*StoredValue::text(value, 15), value.toString());
    // The match is exact: "Address" and "id " are refused, with no folding of case and no
    // trimming.
    QCOMPARE(StoredValue::choice(value, {"any", "address", "id"}).has_value(), choice);
}

void TstRememberedSettings::restartWithPreparedFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<Shown>("expected");

    // The files have to exist before a window starts, as the rows name them by path. The folder is
    // a member of the test object and so outlasts all the rows.
    const QString wav24 =
            TestSupport::writeFile(files, QStringLiteral("tone24.wav"),
                                   TestSupport::wavFile(24000, QByteArray(4800, 'x')));
    const QString wav8 = TestSupport::writeFile(files, QStringLiteral("tone8.wav"),
                                                TestSupport::wavFile(8000, QByteArray(1600, 'x')));
    const QString input = otherDevice(AudioDevices::Direction::Input);
    const QString output = otherDevice(AudioDevices::Direction::Output);

    // Every field is replaced below, and apart from the devices each new value differs from its
    // default, so a choice that is not restored shows up.
    Shown all = defaults();
    all.mode = "id";
    all.address = "10.1.2.3";
    all.listenPort = 6001;
    all.listenId = 4321;
    all.routing = true;
    all.commandPort = 6100;
    all.soundPort = 6101;
    all.source = "file";
    all.inputDevice = input;
    all.outputDevice = output;
    // The same rate as that of tone24.wav, so this row needs no conversion.
    all.rate = "24000";
    all.wavFile = wav24;
    all.newestFirst = false;
    // The three names go into one arg call, which replaces the markers in a single pass: a percent
    // sign in a device name is not taken for a marker, as it could be with chained calls.
    QTest::newRow("every choice")
            << QStringLiteral("[MainWindow]\n"
                              "listenMode=id\nlistenAddress=10.1.2.3\nlistenPort=6001\n"
                              "listenId=4321\nrouting=true\ncommandPort=6100\nsoundPort=6101\n"
                              "soundSource=file\ninputDevice=%1\noutputDevice=%2\n"
                              "sampleRate=24000\nwavFile=%3\nnewestFirst=false\n")
                       .arg(input, output, wav24)
                       .toUtf8()
            << all;

    Shown oneAddress = defaults();
    oneAddress.mode = "address";
    oneAddress.address = "192.168.1.20";
    // Zero is a valid listen port, whereas the "out of range" row expects commandPort=0 to be
    // refused.
    oneAddress.listenPort = 0;
    QTest::newRow("one address, port 0")
            << QByteArray("[MainWindow]\nlistenMode=address\nlistenAddress=192.168.1.20\n"
                          "listenPort=0\n")
            << oneAddress;

    // Empty contents tell the test to write no file at all.
    QTest::newRow("no store") << QByteArray() << defaults();
    QTest::newRow("other group only")
            << QByteArray("[Other]\nlistenMode=id\ncommandPort=6100\n") << defaults();
    // QSettings decodes some of these before the program sees them: "a, b" arrives as a list,
    // @Point(1 2) as a point and @ByteArray(x) as bytes. So the type has to be checked as well as
    // the text.
    QTest::newRow("malformed") << QByteArray(
            "[MainWindow]\n"
            "listenMode=ID\nlistenAddress=192.168.0\nlistenPort=60x\n"
            "listenId=@Point(1 2)\nrouting=yes\n"
            "commandPort=6100.5\nsoundPort=\nsoundSource=sound card\n"
            "inputDevice=a, b\noutputDevice=@ByteArray(x)\nsampleRate=24kHz\n"
            "wavFile=a, b\nnewestFirst=1\n")
                               << defaults();
    QTest::newRow("out of range") << QByteArray(
            "[MainWindow]\nlistenAddress=256.1.1.1\nlistenPort=65535\n"
            "listenId=-1\ncommandPort=0\nsoundPort=70000\nsampleRate=16000\n")
                                  << defaults();
    // The address has 16 characters, one more than the longest dotted IPv4 address such as
    // 192.168.100.127.
    QTest::newRow("address too long")
            << QByteArray("[MainWindow]\nlistenAddress=192.168.000.0127\n") << defaults();
    // Zero bytes inside: the array's own size, not the text up to the first zero.
    static const char garbage[] = "\xff\xfe\0\0[[[=\n\n==\x01\x02\n[MainWindow\nlistenMode";
    // The one subtracted is the zero that ends the literal. Without an explicit size the array
    // would stop at the first zero and hold just two bytes.
    QTest::newRow("garbage file") << QByteArray(garbage, int(sizeof garbage) - 1) << defaults();

    Shown goneDevices = defaults();
    // A stored name that matches no device leaves the default device selected.
    QTest::newRow("devices no longer there")
            << QByteArray("[MainWindow]\ninputDevice=unplugged-headset-in\n"
                          "outputDevice=unplugged-headset-out\n")
            << goneDevices;

    Shown goneFile = defaults();
    // The source stays "file" although its file is gone: only the path is dropped, and each stored
    // value is judged on its own.
    goneFile.source = "file";
    QTest::newRow("WAV file no longer there")
            << QStringLiteral("[MainWindow]\nsoundSource=file\nwavFile=%1/gone.wav\n")
                       .arg(files.path())
                       .toUtf8()
            << goneFile;

    // A file of another rate is converted to the stored rate; one that no
    // longer reads is dropped.
    Shown otherRate = defaults();
    otherRate.rate = "48000";
    // The path stays on show although the file has 8000 Hz: the stored rate wins over the file's
    // own.
    otherRate.wavFile = wav8;
    QTest::newRow("WAV file of another rate")
            << QStringLiteral("[MainWindow]\nsampleRate=48000\nwavFile=%1\n").arg(wav8).toUtf8()
            << otherRate;
    const QString wav12 =
            TestSupport::writeFile(files, QStringLiteral("tone12.wav"),
                                   TestSupport::wavFile(8000, QByteArray(320, 'x'), 12));
    Shown unreadable = defaults();
    // Dropping the file does not undo the rate that was stored beside it.
    unreadable.rate = "48000";
    QTest::newRow("WAV file of a layout that does not convert")
            << QStringLiteral("[MainWindow]\nsampleRate=48000\nwavFile=%1\n").arg(wav12).toUtf8()
            << unreadable;

    Shown wavOnly = defaults();
    // No rate is stored, and the default of 8000 is the file's own. The source stays "device", as
    // naming a file does not select it.
    wavOnly.wavFile = wav8;
    QTest::newRow("WAV file of the default rate")
            << QStringLiteral("[MainWindow]\nwavFile=%1\n").arg(wav8).toUtf8() << wavOnly;
}

void TstRememberedSettings::restartWithPreparedFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(Shown, expected);
    if (!contents.isEmpty())
        writeStore(contents);

    // Has to exist before the window does, or boxes opened during the start would be missed.
    TestSupport::MessageBoxRecorder boxes;
    WindowPtr window = restart();
    compareShown(shown(window), expected);
    // A value that is not taken is no error for the operator to read.
    QCOMPARE(boxes.texts(), QStringList());
}

void TstRememberedSettings::controlsFollowRestoredMode()
{
    // The restored mode enables what a click on it enables.
    writeStore("[MainWindow]\nlistenMode=address\nsoundSource=file\n");
    WindowPtr window = restart();
    QVERIFY(child<QLineEdit>(window, "leListenAddress")->isEnabled());
    QVERIFY(child<QSpinBox>(window, "sbListenPort")->isEnabled());
    QVERIFY(child<QCheckBox>(window, "cbRouting")->isEnabled());
    // The ID field belongs to another mode and stays disabled in this one.
    QVERIFY(!child<QSpinBox>(window, "sbListedID")->isEnabled());
    // Bold marks the chosen mode. Both sides are cast because weight() returns an int in Qt 5 and
    // an enumeration in Qt 6.
    QCOMPARE(int(child<QRadioButton>(window, "rbAddress")->font().weight()), int(QFont::Bold));
    QCOMPARE(int(child<QRadioButton>(window, "rbListen")->font().weight()), int(QFont::Normal));
    // No WAV file is stored here, so the source alone decides which of these two controls is
    // enabled.
    QVERIFY(child<QLineEdit>(window, "leFileName")->isEnabled());
    QVERIFY(!child<QComboBox>(window, "cbSndSource_Devices")->isEnabled());
}

void TstRememberedSettings::choicesReachTheFileAtOnce()
{
    // Cyrillic letters and spaces are fine here, unlike in the prepared files, because the program
    // writes the store itself and has to escape them properly.
    const QString wav = TestSupport::writeFile(files, QStringLiteral("тон 48 кГц.wav"),
                                               TestSupport::wavFile(48000, QByteArray(9600, 'x')));
    const QString output = otherDevice(AudioDevices::Direction::Output);
    Shown expected = defaults();
    {
        WindowPtr window = restart();
        // As the operator makes the choices.
        QTest::mouseClick(child<QRadioButton>(window, "rbAddress"), Qt::LeftButton);
        auto *address = child<QLineEdit>(window, "leListenAddress");
        // The typed characters replace the selection; without it they would be added to the
        // default address. The mode was clicked first because address mode enables this field, and
        // a disabled one takes no keys.
        address->selectAll();
        QTest::keyClicks(address, "10.0.0.9");
        child<QSpinBox>(window, "sbListenPort")->setValue(7001);
        QTest::mouseClick(child<QCheckBox>(window, "cbRouting"), Qt::LeftButton);
        child<QSpinBox>(window, "sbLocalCmd")->setValue(7100);
        child<QSpinBox>(window, "sbLocalSnd")->setValue(7101);
        QTest::mouseClick(child<QRadioButton>(window, "rbSndSource_File"), Qt::LeftButton);
        auto *fileName = child<QLineEdit>(window, "leFileName");
        // Item 2 has to be 48000, as expected below. That is also the rate of the file set next,
        // so no conversion comes in.
        child<QComboBox>(window, "cbFreq")->setCurrentIndex(2);
        fileName->setText(wav);
        auto *outputs = child<QComboBox>(window, "cbSndTarget_Devices");
        const int item = outputs->findText(output);
        // findText gives -1 for a missing name, and setting that index would clear the selection.
        QVERIFY(item >= 0);
        outputs->setCurrentIndex(item);
        // Qt sends activated only when the user picks an item, not for setCurrentIndex, so the
        // test sends it itself.
        emit outputs->activated(item);
        QTest::mouseClick(child<QCheckBox>(window, "cbFirst"), Qt::LeftButton);

        // Only what was changed above is set; listenId and inputDevice keep their defaults, which
        // also shows that no choice spills over into another.
        expected.mode = "address";
        expected.address = "10.0.0.9";
        expected.listenPort = 7001;
        expected.routing = true;
        expected.commandPort = 7100;
        expected.soundPort = 7101;
        expected.source = "file";
        expected.rate = "48000";
        expected.wavFile = wav;
        expected.outputDevice = output;
        expected.newestFirst = false;
        compareShown(shown(window), expected);

        // The file already holds them while the window still runs (a kill
        // now loses nothing): a second start reads them.
        QSettings store(storeFile(), QSettings::IniFormat);
        QCOMPARE(store.value("MainWindow/listenMode").toString(), QStringLiteral("address"));
        QCOMPARE(store.value("MainWindow/listenAddress").toString(), QStringLiteral("10.0.0.9"));
        QCOMPARE(store.value("MainWindow/wavFile").toString(), wav);
        WindowPtr second = restart();
        compareShown(shown(second), expected);
    }
    // Both earlier windows are gone by now, so this also shows that closing them did not overwrite
    // the choices.
    WindowPtr third = restart();
    compareShown(shown(third), expected);
}

void TstRememberedSettings::startingWritesNoChoice()
{
    // A start that changes nothing writes no choice: the defaults of a later
    // version would otherwise be hidden behind stored copies of these.
    writeStore("[MainWindow]\ninputDevice=unplugged-headset-in\nlistenPort=99999\n");
    {
        // Made and destroyed at once, so that whatever is written on closing counts too.
        WindowPtr window = restart();
    }
    QSettings store(storeFile(), QSettings::IniFormat);
    // Has to name the same group as the prepared text above, or the list of keys would come back
    // empty.
    store.beginGroup(SettingsStore::windowGroup());
    QStringList keys = store.childKeys();
    // The window's geometry and state are no choices of the operator, so they may be written;
    // removing a key that is absent does nothing.
    keys.removeAll(QStringLiteral("geometry"));
    keys.removeAll(QStringLiteral("state"));
    // The order counts in this comparison. The refused port 99999 keeps its key: a value that is
    // not taken is not removed from the store either.
    QCOMPARE(keys, QStringList({"inputDevice", "listenPort"}));
    // The form shows the default device, yet the stored name stays, so a later start can find the
    // headset again once it is plugged in.
    QCOMPARE(store.value("inputDevice").toString(), QStringLiteral("unplugged-headset-in"));
}

int main(int argc, char *argv[])
{
    // With a plain QTEST_MAIN, init and writeStore would delete and replace the settings file of
    // whoever runs the tests.
    return TestSupport::runWithTemporarySettings<TstRememberedSettings>(argc, argv, &settingsDir);
}

#include "tst_rememberedsettings.moc"
