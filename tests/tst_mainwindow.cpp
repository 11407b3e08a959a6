// The main window's start-up state, persisted geometry, PIN key filter,
// addressing and command state, and closing.

#include "appidentity.h"
#include "audiodevices.h"
#include "drawwidget.h"
#include "mainwindow.h"
#include "pages/sounddevices.h"
#include "pages/soundpage.h"
#include "parts/commandbar.h"
#include "parts/connectionpanel.h"
#include "parts/pinfield.h"
#include "parts/registrationpanel.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVector>

#include <memory>

using TestSupport::child;
using TestSupport::newWindow;
using TestSupport::WindowPtr;

namespace {

// Builds a fresh window for nearly every case and looks at it from outside, through child widgets
// found by name, signals and the settings on disk. All cases share one settings store, which
// init() empties before each of them, so a case has to save for itself whatever it wants restored.
// The directory holding that store is handed over through configDir, which stays null until main()
// passes its address to the runner. Cases about key presses, focus or layout first enable the
// field or select its page, since the window starts with the command fields disabled and its first
// tabs shown.
QTemporaryDir *configDir = nullptr;

// The object has no parent, so the caller owns it; the callers here put it straight into a
// unique_ptr. Organisation and application name must match those the window saves under, or the
// cases would read a different, empty store.
QSettings *openStore()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope,
                         QStringLiteral("dormikon.ru"), QStringLiteral("vexo-emu"));
}

// Line ends are "\r\n" and count towards the length of 203 checked at start-up: twelve lines with
// two characters each for the line end. With a bare "\n" the length would be 191.
const char expectedStyleSheet[] =
        "QGroupBox {\r\nborder: 1px solid gray;\r\nborder-radius: 3px;\r\n"
        "margin: 10px;\r\npadding: 4px;\r\n}\r\nQGroupBox::title {\r\n"
        "subcontrol-origin: margin;\r\nsubcontrol-position: top left;\r\n"
        "padding: 4px;\r\nleft: 20px;\r\n}\r\n";

} // namespace

// Qt Test calls init() before each case and also before each data row, so rows cannot influence
// one another through the store.
class TstMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void displayWidthKeepsWithStatistics();

    void startUpState();
    void startUpDeviceLists();
    void soundSourceSelection();

    void firstStartWritesStore();
    void geometrySurvivesRestart();
    void garbageStoreBehavesAsEmpty_data();
    void garbageStoreBehavesAsEmpty();

    void pinKeyFilter_data();
    void pinKeyFilter();
    void pinPasteAndDropFiltered_data();
    void pinPasteAndDropFiltered();

    void finishingFrequencyEditActsAsOk_data();
    void finishingFrequencyEditActsAsOk();

    void commandState_data();
    void commandState();
    void destination_data();
    void destination();
    void pinValue_data();
    void pinValue();

    void closeWithoutConnection();
    void streamsHoldNoHiddenBacklog_data();
    void streamsHoldNoHiddenBacklog();
};

void TstMainWindow::init()
{
    // Every case starts without a store.
    std::unique_ptr<QSettings> store(openStore());
    store->clear();
    // QSettings may delay its writing; sync() brings the file to the emptied state before the case
    // opens a window.
    store->sync();
}

void TstMainWindow::startUpState()
{
    WindowPtr window = newWindow();

    QCOMPARE(window->windowTitle(), QStringLiteral("Dormikon Конфигуратор 3.5.25.26"));
    QCOMPARE(window->styleSheet().size(), 203);
    QCOMPARE(window->styleSheet(), QString::fromLatin1(expectedStyleSheet));

    auto *rbListen = child<QRadioButton>(window, "rbListen");
    QVERIFY(rbListen->isChecked());
    QCOMPARE(int(rbListen->font().weight()), int(QFont::Bold));
    QVERIFY(!child<QRadioButton>(window, "rbAddress")->isChecked());
    QVERIFY(!child<QRadioButton>(window, "rbID")->isChecked());
    // The fields for a single address and for an ID are disabled because the start-up mode is
    // neither of the two. Passing the name to QVERIFY2 tells which widget failed.
    for (const char *name : {"leListenAddress", "sbListenPort", "cbRouting", "sbListedID"})
        QVERIFY2(!child<QWidget>(window, name)->isEnabled(), name);

    QVERIFY(child<QRadioButton>(window, "rbSndSource_Dev")->isChecked());
    QVERIFY(!child<QRadioButton>(window, "rbSndSource_File")->isChecked());

    QCOMPARE(child<QTabWidget>(window, "stackedCmd")->currentIndex(), 0);
    QCOMPARE(child<QTabWidget>(window, "tabWidget_11")->currentIndex(), 0);
    QCOMPARE(child<QTabWidget>(window, "tabWidget")->currentIndex(), 0);

    for (const char *name : {"label_17", "leProcessorModel2", "label_18", "leSerialNumber2",
                             "frame_13", "frame_15", "line_3", "cbLoopback"}) {
        QWidget *widget = child<QWidget>(window, name);
        // A widget on a tab that is not selected is not visible either, so isHidden() is the check
        // that matters: it proves the widget was hidden by itself and stays away once its page is
        // shown.
        QVERIFY2(widget->isHidden(), name);
        QVERIFY2(!widget->isVisible(), name);
    }
    QLayout *frame17Layout = child<QFrame>(window, "frame_17")->layout();
    QVERIFY(frame17Layout);
    QCOMPARE(frame17Layout->contentsMargins(), QMargins(0, 0, 0, 0));

    // Command state 0: nothing to execute or cancel, connecting possible.
    QVERIFY(child<QPushButton>(window, "btnConnect")->isEnabled());
    QVERIFY(!child<QPushButton>(window, "btnConnect")->isChecked());
    QCOMPARE(child<QPushButton>(window, "btnConnect")->text(), QStringLiteral("Подключить"));
    for (const char *name : {"btnExecute", "lSendDeviceID", "sbSendDeviceID", "lSendDevicePassword",
                             "dsbSendDevicePassword", "btnCancel"})
        QVERIFY2(!child<QWidget>(window, name)->isEnabled(), name);
    QVERIFY(!child<QSlider>(window, "hsOutput")->isEnabled());

    // The displays fill their frames.
    QVERIFY(window->inputDisplay());
    QVERIFY(window->outputDisplay());
    QCOMPARE(window->inputDisplay()->parentWidget(), child<QFrame>(window, "frInput"));
    QCOMPARE(window->outputDisplay()->parentWidget(), child<QFrame>(window, "frOutput"));
    // Both streams are open from the start although no thread and no sound object exists yet, so
    // whoever connects later finds them ready.
    QVERIFY(window->inputAudioStream().isOpen());
    QVERIFY(window->outputAudioStream().isOpen());
    QVERIFY(window->threads().isEmpty());
    QVERIFY(!window->soundInput());
    QVERIFY(!window->soundOutput());
}

void TstMainWindow::startUpDeviceLists()
{
    WindowPtr window = newWindow();
    auto *targets = child<QComboBox>(window, "cbSndTarget_Devices");
    auto *sources = child<QComboBox>(window, "cbSndSource_Devices");

    // The sound server's devices, not the sound library's plugins.
    using Direction = AudioDevices::Direction;
    const QStringList outputNames = AudioDevices::names(AudioDevices::available(Direction::Output));
    const QStringList inputNames = AudioDevices::names(AudioDevices::available(Direction::Input));
    for (const QString &plugin : {QStringLiteral("lavrate"), QStringLiteral("upmix")})
        QVERIFY(!outputNames.contains(plugin));

    QStringList listedTargets;
    for (int i = 0; i < targets->count(); ++i)
        listedTargets.append(targets->itemText(i));
    QStringList listedSources;
    for (int i = 0; i < sources->count(); ++i)
        listedSources.append(sources->itemText(i));
    // Comparing whole lists checks the order and catches doubled entries as well as missing ones.
    QCOMPARE(listedTargets, outputNames);
    QCOMPARE(listedSources, inputNames);

    // A developer's machine may have no sound devices, and then empty lists are accepted. In CI
    // they would hollow out the comparisons above, so there they are a failure.
    if (TestSupport::runningInCi())
        QVERIFY2(!outputNames.isEmpty() && !inputNames.isEmpty(), "no sound devices listed");
    QCOMPARE(targets->currentText(),
             AudioDevices::name(AudioDevices::defaultDevice(Direction::Output)));
    QCOMPARE(sources->currentText(),
             AudioDevices::name(AudioDevices::defaultDevice(Direction::Input)));
}

void TstMainWindow::soundSourceSelection()
{
    WindowPtr window = newWindow();
    auto *file = child<QRadioButton>(window, "rbSndSource_File");
    auto *device = child<QRadioButton>(window, "rbSndSource_Dev");

    // Clicking one button has to release the other, and the controls follow: the file name and its
    // button belong to one choice, the device list to the other.
    QTest::mouseClick(file, Qt::LeftButton);
    QVERIFY(file->isChecked());
    QVERIFY(!device->isChecked());
    QVERIFY(child<QLineEdit>(window, "leFileName")->isEnabled());
    QVERIFY(child<QPushButton>(window, "btnOpenWAV")->isEnabled());
    QVERIFY(!child<QComboBox>(window, "cbSndSource_Devices")->isEnabled());
    QVERIFY(!child<QSlider>(window, "hsInput")->isEnabled());

    QTest::mouseClick(device, Qt::LeftButton);
    QVERIFY(device->isChecked());
    QVERIFY(!file->isChecked());
    QVERIFY(!child<QLineEdit>(window, "leFileName")->isEnabled());
    QVERIFY(!child<QPushButton>(window, "btnOpenWAV")->isEnabled());
    QVERIFY(child<QComboBox>(window, "cbSndSource_Devices")->isEnabled());
}

void TstMainWindow::firstStartWritesStore()
{
    {
        std::unique_ptr<QSettings> store(openStore());
        // Guards the user's real settings: the case goes on only if the store lies in the
        // temporary directory. The emptiness checked next comes from init(). The inner block
        // closes this store object before the window starts.
        QVERIFY2(store->fileName().startsWith(configDir->path()), qPrintable(store->fileName()));
        QVERIFY(store->allKeys().isEmpty());
    }
    WindowPtr window = newWindow(true, true);
    QString why;
    QVERIFY2(TestSupport::hasDefaultSize(window.get(), &why), qPrintable(why));
    // Shifts the window from wherever it was placed, so the position really changes and a move
    // event follows; that event makes the window save.
    window->move(window->pos() + QPoint(7, 5));
    // Saving happens while events are processed, so the key is polled, with a new store object at
    // each try.
    QTRY_VERIFY(std::unique_ptr<QSettings>(openStore())->contains("MainWindow/state"));

    std::unique_ptr<QSettings> store(openStore());
    QCOMPARE(store->childGroups(), QStringList {QStringLiteral("MainWindow")});
    store->beginGroup(QStringLiteral("MainWindow"));
    // Exact group and key counts make this case fail as soon as the window stores anything more at
    // start-up; a new setting has to be added here.
    QCOMPARE(store->childKeys().size(), 2);
    QCOMPARE(store->value("geometry").toByteArray(), window->saveGeometry());
    // The version number is part of the saved bytes, so it must be the 0 the window saves with;
    // another number would give different bytes for the same layout.
    QCOMPARE(store->value("state").toByteArray(), window->saveState(0));
}

void TstMainWindow::geometrySurvivesRestart()
{
    const QPoint position(57, 43);
    const QSize size(1210, 845);
    {
        WindowPtr window = newWindow();
        window->move(position);
        window->resize(size);
        // A window system may apply move() and resize() later than the call, hence the retrying
        // comparisons. Only after them is the geometry final and worth comparing with the store.
        QTRY_COMPARE(window->size(), size);
        QTRY_COMPARE(window->pos(), position);
        // Every move and resize rewrites both keys.
        std::unique_ptr<QSettings> store(openStore());
        QTRY_COMPARE(store->value("MainWindow/geometry").toByteArray(), window->saveGeometry());
    }
    {
        // Restored before the first show.
        WindowPtr window = newWindow(false);
        // Checked before show(), when no window system can have touched the size yet: the value
        // can only come from the store. The first window is gone by then, as its block has ended.
        QCOMPARE(window->size(), size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->size(), size);
        QCOMPARE(window->pos(), position);
    }
}

void TstMainWindow::garbageStoreBehavesAsEmpty_data()
{
    QTest::addColumn<QVariant>("geometry");
    QTest::addColumn<QVariant>("state");
    QTest::newRow("random bytes") << QVariant(QByteArray::fromHex("5a17c3000003deadbeef"))
                                  << QVariant(QByteArray::fromHex("000000ff00000000fd"));
    QTest::newRow("truncated geometry") << QVariant(QByteArray::fromHex("01d9d0cb00030000"))
                                        << QVariant(QByteArray::fromHex("000000ff"));
    QTest::newRow("text") << QVariant(QStringLiteral("окно")) << QVariant(QStringLiteral("x"));
    // Values of the wrong type, like the text row above: the restoring code asks for bytes and has
    // to cope with a number just as it does with damaged bytes.
    QTest::newRow("numbers") << QVariant(42) << QVariant(-1);
    QTest::newRow("empty") << QVariant(QByteArray()) << QVariant(QByteArray());
}

void TstMainWindow::garbageStoreBehavesAsEmpty()
{
    QFETCH(QVariant, geometry);
    QFETCH(QVariant, state);
    SettingsStore::save(QStringLiteral("MainWindow"), QStringLiteral("geometry"), geometry);
    SettingsStore::save(QStringLiteral("MainWindow"), QStringLiteral("state"), state);
    // Reads the value back so that the case cannot pass merely because the save failed and the
    // store was empty anyway.
    QCOMPARE(SettingsStore::load(QStringLiteral("MainWindow"), QStringLiteral("geometry")),
             geometry);

    WindowPtr window = newWindow(true, true);
    QString why;
    QVERIFY2(TestSupport::hasDefaultSize(window.get(), &why), qPrintable(why));
    QVERIFY(window->isVisible());
}

void TstMainWindow::pinKeyFilter_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursor");

    struct Row
    {
        const char *name;
        QString before;
        int key;
        QString text;
        QString after;
        int cursor;
    };
    // The rows mark the edges of the filter by key code: '~' is 126 and passes, 128 and 65535 are
    // refused, while Backspace, 0x01000003 in Qt, lies above that range and passes again. A plain
    // upper limit would therefore disable the editing keys. Refused keys leave both text and
    // cursor alone.
    const QList<Row> rows {
            {"digit", QString(), Qt::Key_7, QStringLiteral("7"), QStringLiteral("7"), 1},
            {"latin letter", QStringLiteral("1"), Qt::Key_B, QStringLiteral("b"),
             QStringLiteral("1b"), 2},
            {"upper-case letter", QString(), Qt::Key_Q, QStringLiteral("Q"), QStringLiteral("Q"),
             1},
            {"punctuation", QString(), Qt::Key_AsciiTilde, QStringLiteral("~"), QStringLiteral("~"),
             1},
            {"backspace", QStringLiteral("12"), Qt::Key_Backspace, QString(), QStringLiteral("1"),
             1},
            {"home", QStringLiteral("12"), Qt::Key_Home, QString(), QStringLiteral("12"), 0},
            {"arrow left", QStringLiteral("12"), Qt::Key_Left, QString(), QStringLiteral("12"), 1},
            {"cyrillic letter", QStringLiteral("1"), 0x0416, QStringLiteral("Ж"),
             QStringLiteral("1"), 1},
            {"cyrillic small letter", QString(), 0x0436, QStringLiteral("ж"), QString(), 0},
            {"latin-1 letter", QString(), Qt::Key_Eacute, QStringLiteral("é"), QString(), 0},
            {"code 128", QString(), 128, QStringLiteral("\u0080"), QString(), 0},
            {"code 65535", QString(), 0xffff, QStringLiteral("\uffff"), QString(), 0},
    };
    // Both PIN fields must follow the same rule, so the twelve rows are run for each, 24 in all.
    // The field name goes into the row name to keep the names distinct.
    for (const char *field : {"dsbSendDevicePassword", "sbNetSet_DevicePassword"}) {
        for (const Row &row : rows)
            QTest::addRow("%s: %s", field, row.name)
                    << QString::fromLatin1(field) << row.before << row.key << row.text << row.after
                    << row.cursor;
    }
}

void TstMainWindow::pinKeyFilter()
{
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QString, after);
    QFETCH(int, cursor);

    WindowPtr window = newWindow();
    auto *edit = window->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    // The command field is disabled at start-up, and a disabled widget ignores key presses;
    // without this line the refused rows would pass for the wrong reason.
    edit->setEnabled(true);
    edit->setText(before);
    edit->setCursorPosition(before.size());

    // Key code and text are given separately, which allows pairs such as 0x0416 with "Ж" that do
    // not depend on a keyboard layout.
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key(key), text, Qt::NoModifier);
    QCOMPARE(edit->text(), after);
    QCOMPARE(edit->cursorPosition(), cursor);
}

void TstMainWindow::pinPasteAndDropFiltered_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("after");
    QTest::addColumn<uint>("value"); // the PIN on the wire

    struct Row
    {
        const char *name;
        QString before;
        QString input;
        QString after;
        uint value;
    };
    // The first character is the lowest byte: "12" is 31 32 and gives 0x3231, "ab1~" is 61 62 31
    // 7E and gives 0x7E316261. Characters are dropped one by one, not the whole input: "é9" after
    // "x" leaves "x9".
    const QList<Row> rows {
            {"cyrillic and digits", QString(), QStringLiteral("пи12"), QStringLiteral("12"),
             0x3231},
            {"ascii", QString(), QStringLiteral("ab1~"), QStringLiteral("ab1~"), 0x7E316261},
            {"latin-1 letter", QStringLiteral("x"), QStringLiteral("é9"), QStringLiteral("x9"),
             0x3978},
            {"nothing left", QStringLiteral("1"), QStringLiteral("ЖЗ"), QStringLiteral("1"), 0x31},
    };
    for (const char *field : {"dsbSendDevicePassword", "sbNetSet_DevicePassword"}) {
        for (bool drop : {false, true}) {
            for (const Row &row : rows)
                QTest::addRow("%s: %s %s", field, drop ? "drop" : "paste", row.name)
                        << QString::fromLatin1(field) << drop << row.before << row.input
                        << row.after << row.value;
        }
    }
}

void TstMainWindow::pinPasteAndDropFiltered()
{
    // Text that does not come as key presses keeps to the typed-key rule too.
    QFETCH(QString, field);
    QFETCH(bool, drop);
    QFETCH(QString, before);
    QFETCH(QString, input);
    QFETCH(QString, after);
    QFETCH(uint, value);
    WindowPtr window = newWindow();
    auto *edit = window->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    edit->setEnabled(true);
    edit->setText(before);
    edit->setCursorPosition(before.size());

    if (drop) {
        // The events keep only a pointer to the data, so it must outlive both of them. The enter
        // event goes first, as in a real drag, because Qt delivers a drop to the widget that
        // accepted the drag.
        QMimeData data;
        data.setText(input);
        // Past the text's end, so the drop appends.
        const QPoint end(edit->width() - 4, edit->height() / 2);
        QDragEnterEvent enter(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        QDropEvent event(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &event);
    } else {
        QApplication::clipboard()->setText(input);
        // Without a working clipboard the paste would insert nothing and the row would fail for a
        // reason outside the window. Only paste rows are skipped this way; the drop rows still
        // run.
        if (QApplication::clipboard()->text() != input)
            QSKIP("this platform has no clipboard");
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(edit->text(), after);
    QCOMPARE(PinField::value(edit), quint32(value));
}

void TstMainWindow::finishingFrequencyEditActsAsOk_data()
{
    QTest::addColumn<QString>("spinBox");
    QTest::addColumn<QString>("button");
    QTest::newRow("to the door phone")
            << QStringLiteral("sbInputFreq") << QStringLiteral("tbInputOK");
    QTest::newRow("from the door phone")
            << QStringLiteral("sbOutputFreq") << QStringLiteral("tbOutputOK");
}

void TstMainWindow::finishingFrequencyEditActsAsOk()
{
    QFETCH(QString, spinBox);
    QFETCH(QString, button);
    const bool input = spinBox == QLatin1String("sbInputFreq");

    WindowPtr window = newWindow();
    // Keyboard focus needs an active window and a visible widget, so the window is activated and
    // the page with the spin box selected before setFocus() is called.
    window->activateWindow();
    auto *spin = window->findChild<QSpinBox *>(spinBox);
    auto *ok = window->findChild<QToolButton *>(button);
    QVERIFY(spin && ok);
    child<QTabWidget>(window, "stackedCmd")->setCurrentIndex(5);
    child<QTabWidget>(window, "tabWidget")->setCurrentIndex(input ? 0 : 1);

    QSignalSpy clicked(ok, &QToolButton::clicked);
    // Both signals must keep the same signature, or the conditional expression has no common type
    // and does not compile.
    QSignalSpy cleared(window->soundPage(),
                       input ? &SoundPage::clearInput : &SoundPage::clearOutput);

    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("1600"));
    QCOMPARE(spin->value(), 1600);
    // Typing alone must not trigger the button: the spin box already holds 1600, but passing
    // through 1, 16 and 160 may not reach the sound page.
    QCOMPARE(clicked.count(), 0);
    QTest::keyClick(spin, Qt::Key_Return);
    // Exactly one click: a second one would mean that Return was handled both as a key and as the
    // end of the edit.
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(cleared.at(0).at(0).toInt(), 1600);

    // Leaving the field after an edit finishes it, too.
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("3200"));
    window->findChild<QCheckBox *>(QStringLiteral("cbFirst"))->setFocus();
    // The counts go on from the first edit, so 2 means one more click. Moving the focus to another
    // widget is what ends the edit here, without Return.
    QTRY_COMPARE(clicked.count(), 2);
    QCOMPARE(cleared.count(), 2);
    QCOMPARE(cleared.at(1).at(0).toInt(), 3200);
}

void TstMainWindow::commandState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("connectBefore");
    QTest::addColumn<bool>("connectAfter");
    QTest::addColumn<bool>("commands");
    QTest::addColumn<bool>("cancelAfter");

    // The command controls start enabled and the cancel button disabled.
    QTest::newRow("0, connect enabled") << 0 << true << true << false << false;
    QTest::newRow("0, connect disabled") << 0 << false << false << false << false;
    QTest::newRow("1") << 1 << false << true << true << false;
    QTest::newRow("2") << 2 << true << false << false << true;
    QTest::newRow("7 changes nothing") << 7 << false << false << true << false;
    QTest::newRow("-1 changes nothing") << -1 << true << true << true << false;
}

void TstMainWindow::commandState()
{
    QFETCH(int, state);
    QFETCH(bool, connectBefore);
    QFETCH(bool, connectAfter);
    QFETCH(bool, commands);
    QFETCH(bool, cancelAfter);

    WindowPtr window = newWindow();
    const char *commandControls[] = {"btnExecute", "lSendDeviceID", "sbSendDeviceID",
                                     "lSendDevicePassword", "dsbSendDevicePassword"};
    // The new window is already in state 0 with these controls off. Switching them on first makes
    // the disabling by states 0 and 2 visible, and lets the rows for 7 and -1 prove that nothing
    // was touched.
    for (const char *name : commandControls)
        child<QWidget>(window, name)->setEnabled(true);
    child<QWidget>(window, "btnCancel")->setEnabled(false);
    child<QWidget>(window, "btnConnect")->setEnabled(connectBefore);

    window->commandBar()->setState(CommandState(state));

    QCOMPARE(child<QWidget>(window, "btnConnect")->isEnabled(), connectAfter);
    for (const char *name : commandControls)
        QVERIFY2(child<QWidget>(window, name)->isEnabled() == commands, name);
    QCOMPARE(child<QWidget>(window, "btnCancel")->isEnabled(), cancelAfter);
}

void TstMainWindow::destination_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("registeredAddress");
    QTest::addColumn<QString>("registeredPort");
    QTest::addColumn<QString>("expectedAddress");
    QTest::addColumn<int>("expectedPort");

    QTest::newRow("any, registered") << "rbListen"
                                     << "127.0.0.5"
                                     << "40001"
                                     << "127.0.0.5" << 40001;
    QTest::newRow("any, placeholder") << "rbListen"
                                      << "?"
                                      << "?"
                                      << "?" << 0;
    QTest::newRow("id, registered") << "rbID"
                                    << "127.0.0.9"
                                    << "5757"
                                    << "127.0.0.9" << 5757;
    // 70000 is above the largest port, 65535, and gives port 0, the same result as the "?"
    // placeholder. The address is still passed on unchanged, so a caller has to look at the port
    // as well.
    QTest::newRow("id, port out of range") << "rbID"
                                           << "127.0.0.9"
                                           << "70000"
                                           << "127.0.0.9" << 0;
    QTest::newRow("one address before registration") << "rbAddress"
                                                     << "?"
                                                     << "?"
                                                     << "127.0.0.1" << 6000;
    QTest::newRow("one address ignores the panel") << "rbAddress"
                                                   << "127.0.0.5"
                                                   << "40001"
                                                   << "127.0.0.1" << 6000;
}

void TstMainWindow::destination()
{
    QFETCH(QString, mode);
    QFETCH(QString, registeredAddress);
    QFETCH(QString, registeredPort);
    QFETCH(QString, expectedAddress);
    QFETCH(int, expectedPort);

    WindowPtr window = newWindow();
    window->findChild<QRadioButton *>(mode)->click();
    // Filled in for every mode, not only for the single address, so that the other modes prove
    // they take the registered destination and not these fields.
    child<QLineEdit>(window, "leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    child<QSpinBox>(window, "sbListenPort")->setValue(6000);
    window->registrationPanel()->setUnitDestination(registeredAddress, registeredPort);
    child<QSpinBox>(window, "sbSendDeviceID")->setValue(4321);

    QCOMPARE(window->connectionPanel()->unitAddress(), expectedAddress);
    QCOMPARE(int(window->connectionPanel()->unitPort()), expectedPort);
    QCOMPARE(window->commandBar()->deviceId(), 4321);
}

void TstMainWindow::pinValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("value");
    // Characters fill the value from the lowest byte up and unused bytes stay zero: "ab" is 0x61
    // plus 0x62 shifted by 8, which gives 0x6261. An empty field therefore reads as 0.
    QTest::newRow("empty") << QString() << quint32(0);
    QTest::newRow("two characters") << QStringLiteral("ab") << quint32(0x00006261);
    QTest::newRow("four digits") << QStringLiteral("1234") << quint32(0x34333231);
    QTest::newRow("one character") << QStringLiteral("Z") << quint32(0x5a);
}

void TstMainWindow::pinValue()
{
    QFETCH(QString, text);
    QFETCH(quint32, value);

    WindowPtr window = newWindow();
    auto *edit = child<QLineEdit>(window, "dsbSendDevicePassword");
    edit->setEnabled(true);
    edit->clear();
    QTest::keyClicks(edit, text);
    QCOMPARE(edit->text(), text);
    QCOMPARE(PinField::value(edit), value);

    // The field takes no more than four characters.
    QTest::keyClicks(edit, QStringLiteral("98765"));
    QCOMPARE(edit->text().size(), 4);

    // A missing field counts as an empty PIN, so callers may pass the result of a failed lookup.
    QCOMPARE(PinField::value(nullptr), quint32(0));
}

void TstMainWindow::closeWithoutConnection()
{
    WindowPtr window = newWindow();
    // Has to exist before close(), or a box opened during closing would not be counted. The wait
    // below gives a delayed box the chance to appear.
    TestSupport::MessageBoxRecorder boxes;
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QTest::qWait(100);
    QCOMPARE(boxes.count(), 0);
    QVERIFY(window->threads().isEmpty());
    QCOMPARE(window->findChild<QPushButton *>("btnConnect")->text(), QStringLiteral("Подключить"));
}

void TstMainWindow::streamsHoldNoHiddenBacklog_data()
{
    QTest::addColumn<bool>("input");
    QTest::newRow("input stream") << true;
    QTest::newRow("output stream") << false;
}

// Each stream is used as the link uses it: the input stream is written by the
// sound card and read by the audio thread, the output stream written by the
// audio thread and read by the sound card, a little at a time. What the reader
// does not take must stay in the stream, under its 11-frame bound: after a
// burst of newer sound the next read already gets the newer sound.
void TstMainWindow::streamsHoldNoHiddenBacklog()
{
    QFETCH(bool, input);
    WindowPtr window = newWindow();
    AudioStream &stream = input ? window->inputAudioStream() : window->outputAudioStream();
    const int frame = 160;
    // Writes one frame of 160 equal bytes from the side that fills the stream in real use. The
    // value marks the age of the sound: 10 is old, 200 is new.
    auto put = [&](char value) {
        const QByteArray bytes(frame, value);
        if (input)
            stream.write(bytes);
        else
            stream.onWriteData(bytes);
    };
    auto take = [&]() {
        // The input side fills a buffer supplied by its reader, so the array must have its full
        // size beforehand; the output side returns an array of its own.
        QByteArray bytes(frame, '\0');
        if (input)
            stream.onReadData(bytes.data(), frame);
        else
            bytes = stream.read(frame);
        return bytes;
    };

    // Twelve frames are one more than the bound, so the stream is full when the first frame is
    // taken.
    for (int i = 0; i < 12; ++i)
        put(char(10));
    QCOMPARE(take(), QByteArray(frame, char(10)));
    for (int i = 0; i < 30; ++i)
        put(char(200));
    // Thirty newer frames exceed the bound by far and push out every old one. Had the first read
    // drawn more than its 160 bytes into a buffer elsewhere, those 10s would come out now, ahead
    // of the new sound.
    QCOMPARE(take(), QByteArray(frame, char(200)));
}

void TstMainWindow::displayWidthKeepsWithStatistics()
{
    // The statistics line under the output display takes the room its text
    // needs without moving the display: its width stays while the counts
    // grow from one digit to nine.
    WindowPtr window = newWindow();
    // The page must be the selected one, since only a page that is shown is laid out again when
    // the text changes.
    child<QTabWidget>(window, "stackedCmd")->setCurrentIndex(5);
    child<QTabWidget>(window, "tabWidget")->setCurrentIndex(1);
    auto *line = child<QLabel>(window, "lSoundStatistics");
    DrawWidget *display = window->outputDisplay();
    const QString text = QStringLiteral("Пакетов: %1, потеряно: %2, опоздало: %3, повторов: %4, "
                                        "восстановлено: %5; буфер %6 мс, разброс %7 мс");
    QVector<int> widths;
    // The last value returns from nine digits to one, so a display that grows with the text and
    // then stays wide or shrinks back is caught too.
    for (const QString &count : {QStringLiteral("1"), QStringLiteral("88888"),
                                 QStringLiteral("123456789"), QStringLiteral("2")}) {
        line->setText(text.arg(count, count, count, count, count, count, count));
        // The new layout is worked out in the event loop; reading the width at once would return
        // the old one.
        QTest::qWait(50);
        widths << display->width();
    }
    QCOMPARE(widths, QVector<int>(widths.size(), widths.first()));
}

int main(int argc, char *argv[])
{
    // Hands over the address of configDir so that the runner can set it before the cases run;
    // firstStartWritesStore() dereferences it without a check.
    return TestSupport::runWithTemporarySettings<TstMainWindow>(argc, argv, &configDir);
}

#include "tst_mainwindow.moc"
