// Settings profiles of the network-settings page: the page's values through a
// file and back (from a simulator's settings read), the unit's identity kept
// or taken by the operator's choice, the command-line tool's "settings read
// --json" output loaded into the page, and the files the reader refuses.

#include "appidentity.h"
#include "mainwindow.h"
#include "pages/netsettingsprofile.h"
#include "settingsfile.h"
#include "settingsjson.h"
#include "simprocess.h"
#include "testsupport.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using TestSupport::SimProcess;
using TestSupport::WindowFixture;

// Drives the main window the way an operator would: a menu entry is triggered, the file dialog and
// the message boxes are answered by helpers, and the result is read back from the widgets or the
// file. Answers must be in place before click(), because the slots connected to the menu entry run
// while it is being triggered. Each test builds its own window and temporary directory, so no
// state passes between tests, while the steps inside roundTrip() build on one another.
// refusedFiles() runs once for each row of refusedFiles_data().
class NetSettingsProfileTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void cliOutputLoads();
    void refusedFiles_data();
    void refusedFiles();
};

namespace {

// Answers the next file dialog with `path`, once.
class FileDialogAnswer
{
public:
    // Polls every 20 ms instead of waiting for a signal, since the dialog does not exist yet when
    // this object is made. The timer also fires inside the event loop of a modal dialog, so the
    // answer gets through while the caller is still blocked.
    explicit FileDialogAnswer(const QString &path)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, path] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // A tick with no modal widget, or with a modal widget of another type such as a
            // message box, is passed over and polling goes on. Once a dialog has been answered,
            // later ticks do nothing.
            if (!dialog || seen)
                return;
            // Set before the dialog is accepted, so a true value means the dialog was found, not
            // that the file has been written or loaded.
            seen = true;
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(path);
            // accept() is protected in QFileDialog, hence the call by name. Queued, it runs after
            // this slot has returned.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        timer.start();
    }
    bool seen = false;

private:
    QTimer timer;
};

// Gives an empty object when the file can't be opened or doesn't hold a JSON object, so callers
// notice a failure by the number of keys.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// One of the entries of the page's "Профиль" menu.
void click(WindowFixture &f, const char *action)
{
    QAction *entry =
            f.widget<QPushButton>("btnNetSet_Profile")->findChild<QAction *>(QLatin1String(action));
    // A failed check returns from this helper only. The calling test goes on and then fails at its
    // own wait for answer.seen.
    QVERIFY(entry);
    entry->trigger();
}

} // namespace

void NetSettingsProfileTest::roundTrip()
{
    WindowFixture f;
    QVERIFY2(f.connectAny(), qPrintable(f.errorText()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unit.json"));

    // The unit's settings into the page.
    f.selectPage(1);
    f.widget<QRadioButton>("rbReadNetSettings")->setChecked(true);
    QVERIFY(f.executeAndWait());
    auto *deviceIp = f.widget<QLineEdit>("leNetSet_DeviceIP");
    auto *number = f.widget<QSpinBox>("sbNetSet_DeviceNumber");
    auto *speaker = f.widget<QSpinBox>("sbNetSet_Device_SpeakerVolume");
    auto *echoTimeout = f.widget<QSpinBox>("sbNetSet_Device_EchoTimeout");
    const QString readIp = deviceIp->text();
    const int readNumber = number->value();
    // An empty address would make the later comparisons, and the search for it in the question's
    // text, prove very little.
    QVERIFY(!readIp.isEmpty());

    // Saved with the identity: every key of the tool's format, the page's values.
    {
        // The block ends the answer's life before the next step, so its timer can't pick up a
        // later dialog.
        FileDialogAnswer answer(path);
        f.boxes().queueAnswer(QMessageBox::Yes);
        click(f, "actNetSet_SaveProfile");
        QTRY_VERIFY(answer.seen);
    }
    QJsonObject saved = readJson(path);
    QCOMPARE(saved.keys().size(), SettingsJson::keys().size());
    QCOMPARE(saved.value(QStringLiteral("deviceIp")).toString(), readIp);
    QCOMPARE(saved.value(QStringLiteral("deviceNumber")).toInt(), readNumber);
    QCOMPARE(saved.value(QStringLiteral("echoTimeoutMs")).toInt(), echoTimeout->value());
    QString error;
    QJsonObject parsed;
    QVERIFY2(SettingsFile::read(path, &parsed, &error), qPrintable(error));

    // Another unit's values on the page; the profile loaded without the
    // identity brings back the rest only.
    deviceIp->setText(QStringLiteral("10.9.9.9"));
    number->setValue(99);
    // Picks a value that surely differs from the saved one: 1 becomes 2, and anything else, say 5,
    // becomes 1. Without the change, a load that did nothing would pass. The echo timeout is
    // treated the same way with 100 and 200.
    speaker->setValue(speaker->value() == 1 ? 2 : 1);
    const int savedSpeaker = saved.value(QStringLiteral("speakerVolume")).toInt();
    echoTimeout->setValue(echoTimeout->value() == 100 ? 200 : 100);
    // Drops the boxes recorded during the save, so the count below covers this load alone.
    f.boxes().clear();
    {
        FileDialogAnswer answer(path);
        f.boxes().queueAnswer(QMessageBox::No);
        click(f, "actNetSet_LoadProfile");
        QTRY_VERIFY(answer.seen);
    }
    QCOMPARE(deviceIp->text(), QStringLiteral("10.9.9.9"));
    QCOMPARE(number->value(), 99);
    QCOMPARE(speaker->value(), savedSpeaker);
    QCOMPARE(echoTimeout->value(), saved.value(QStringLiteral("echoTimeoutMs")).toInt());
    // The question names the fields by their labels, never by widget.
    QCOMPARE(f.boxes().count(), 1);
    const QString question = f.boxes().boxes().first().text;
    QVERIFY2(question.contains(QStringLiteral("IP адрес домофона ") + readIp),
             qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("10.9.9.9")), qPrintable(question));
    QVERIFY2(!question.contains(QStringLiteral("NetSet")), qPrintable(question));
    // With No as the default, a stray Enter leaves the page's identity as it is.
    QCOMPARE(f.boxes().boxes().first().defaultButton, QMessageBox::No);

    // Taken on the operator's word.
    {
        FileDialogAnswer answer(path);
        f.boxes().queueAnswer(QMessageBox::Yes);
        click(f, "actNetSet_LoadProfile");
        QTRY_VERIFY(answer.seen);
    }
    QCOMPARE(deviceIp->text(), readIp);
    QCOMPARE(number->value(), readNumber);

    // Saved without the identity: a profile for any unit; loading it asks nothing.
    const QString shared = dir.filePath(QStringLiteral("shared.json"));
    {
        FileDialogAnswer answer(shared);
        f.boxes().queueAnswer(QMessageBox::No);
        click(f, "actNetSet_SaveProfile");
        QTRY_VERIFY(answer.seen);
    }
    saved = readJson(shared);
    for (const QString &key : SettingsJson::identityKeys())
        QVERIFY2(!saved.contains(key), qPrintable(key));
    // Also catches an unreadable file: the empty object from readJson() would pass the loop above
    // but not this count.
    QCOMPARE(saved.keys().size(),
             SettingsJson::keys().size() - SettingsJson::identityKeys().size());
    deviceIp->setText(QStringLiteral("10.9.9.8"));
    f.boxes().clear();
    {
        FileDialogAnswer answer(shared);
        click(f, "actNetSet_LoadProfile");
        QTRY_VERIFY(answer.seen);
    }
    // Neither a question nor an error box may appear, and the address typed above must survive.
    QCOMPARE(f.boxes().count(), 0);
    QCOMPARE(deviceIp->text(), QStringLiteral("10.9.9.8"));
}

void NetSettingsProfileTest::cliOutputLoads()
{
    // What the command-line tool prints for a unit's settings (the
    // simulator's own, with identity given by its options) loads as it is.
    const quint16 listenPort = TestSupport::freeUdpPort();
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(listenPort),
                        QStringLiteral("--bind"), QStringLiteral("127.0.0.6"),
                        QStringLiteral("--id"), QStringLiteral("321"), QStringLiteral("--audio"),
                        QStringLiteral("off")}),
             qPrintable(sim.errorText()));
    QProcess cli;
    cli.start(QStringLiteral(DORMIKON_CLI_PATH),
              {QStringLiteral("settings"), QStringLiteral("read"), QStringLiteral("--json"),
               QStringLiteral("--port"), QString::number(listenPort), QStringLiteral("id:321")});
    QVERIFY(cli.waitForStarted());
    // Waits with the event loop running, for up to 30 seconds, until the tool has exited.
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 30000);
    QCOMPARE(cli.exitCode(), 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("read.jsonl"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    const QByteArray printed = cli.readAllStandardOutput();
    out.write(printed);
    // Closing flushes the data, as the reader opens the file again by its path.
    out.close();

    QJsonObject settings;
    QString error;
    QVERIFY2(SettingsFile::read(path, &settings, &error), qPrintable(error + printed));
    QCOMPARE(settings.value(QStringLiteral("deviceNumber")).toInt(), 321);

    WindowFixture f;
    // Yes takes the identity from the file; without it the number 321 would not reach the page. No
    // unit is connected here, so loading works on the page alone.
    f.boxes().queueAnswer(QMessageBox::Yes);
    {
        FileDialogAnswer answer(path);
        click(f, "actNetSet_LoadProfile");
        QTRY_VERIFY(answer.seen);
    }
    QCOMPARE(f.widget<QSpinBox>("sbNetSet_DeviceNumber")->value(), 321);
    QCOMPARE(f.widget<QLineEdit>("leNetSet_DeviceIP")->text(),
             settings.value(QStringLiteral("deviceIp")).toString());
    QCOMPARE(f.widget<QSpinBox>("sbNetSet_ServerPort")->value(),
             settings.value(QStringLiteral("serverPort")).toInt());
}

void NetSettingsProfileTest::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("message");
    // One complete result line. The "two units" row repeats it with the same unit name "a" and
    // still expects 2, so results are counted, not distinct names.
    const QByteArray line = R"({"event":"result","unit":"a","settings":{"pin":"12"}})";
    QTest::newRow("not JSON") << QByteArray("deviceIp=10.0.0.1") << "not a JSON object";
    QTest::newRow("array") << QByteArray("[1,2]") << "no settings in it";
    QTest::newRow("unknown key") << QByteArray(R"({"colour":"red"})") << "unknown key 'colour'";
    QTest::newRow("out of range") << QByteArray(R"({"microphoneVolume":9})") << "microphoneVolume";
    QTest::newRow("result without settings")
            << QByteArray(R"({"event":"summary","units":2})") << "no settings in it";
    QTest::newRow("two units") << line + "\n" + line + "\n"
                               << "the settings of 2 units";
    // One byte past the limit. Blanks are not a JSON object either, so the expected message shows
    // that the size is what gets reported.
    QTest::newRow("too large") << QByteArray(int(SettingsFile::MaxBytes) + 1, ' ') << "larger than";
}

void NetSettingsProfileTest::refusedFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    QJsonObject settings;
    QString error;
    QVERIFY(!SettingsFile::read(path, &settings, &error));
    // Each row gives only a fragment of the message, which leaves the rest of the wording free to
    // change.
    QVERIFY2(error.contains(message), qPrintable(error));

    // The page says so and keeps its values.
    WindowFixture f;
    auto *number = f.widget<QSpinBox>("sbNetSet_DeviceNumber");
    // A marker value: if a refused file touched the field, the last check would see something
    // other than 42.
    number->setValue(42);
    {
        FileDialogAnswer answer(path);
        click(f, "actNetSet_LoadProfile");
        QTRY_VERIFY(answer.seen);
    }
    // Retried because answer.seen turns true before the dialog is accepted, so the error box may
    // come a little later.
    QTRY_COMPARE(f.boxes().count(), 1);
    QVERIFY2(f.boxes().texts().first().startsWith(QStringLiteral("Не удалось загрузить профиль")),
             qPrintable(f.boxes().texts().first()));
    QCOMPARE(number->value(), 42);
}

DORMIKON_WINDOW_TEST_MAIN(NetSettingsProfileTest)

#include "tst_netsettingsprofile.moc"
