/*
 * Drives a real MainWindow through its own widgets, with a simulator process on the loopback
 * address as its partner. The connect methods fill in the form, click btnConnect and poll the
 * widgets with QTest::qWaitFor, which keeps the event loop running. The port numbers are shared
 * state: startSim() hands cmdPort to the simulator, so the ports have to be chosen before it runs.
 * Results are read back from widget states and from the lines of events(), which the registration
 * and trace helpers match against two patterns.
 */
#include "windowfixture.h"

#include "parts/connectionpanel.h"

#include "parts/eventlog.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>

namespace TestSupport {

namespace {

// The pattern is anchored at the start but open at the end, so text after the word does not
// matter: "[12:34:56.789] <x> Регистрация 5" matches.
const QRegularExpression &registrationLine()
{
    static const QRegularExpression re(
            QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] <[^>]*> Регистрация"));
    return re;
}

// Groups 1 to 4 are host, port, arrow and hex digits. The host group is greedy, so a host that
// holds colons itself stays whole. An empty digit string matches; lower-case digits or trailing
// text do not.
const QRegularExpression &traceLine()
{
    static const QRegularExpression re(QStringLiteral(
            "^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] <(.*):(\\d+)> (<-|->) 0x([0-9A-F]*)$"));
    return re;
}

MainWindow *windowWithoutChoices()
{
    forgetRememberedChoices();
    return new MainWindow;
}

} // namespace

bool prepareWindowTestEnvironment(const QTemporaryDir &configDir)
{
    if (!configDir.isValid())
        return false;
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()).constData(), 1);
    // The event log file goes to the data folder.
    ::setenv("XDG_DATA_HOME",
             QFile::encodeName(configDir.filePath(QStringLiteral("data"))).constData(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

WindowFixture::WindowFixture()
    : win(windowWithoutChoices())
{
    win->show();
    if (!QTest::qWaitForWindowExposed(win))
        qWarning("window not exposed");
    useFormSizeOffscreen(win);
}

WindowFixture::~WindowFixture()
{
    // The simulator and the recorder are members and outlive this body, so both are still there
    // while the window closes.
    win->close();
    delete win;
    simulator.stop();
}

bool WindowFixture::startSim(const QStringList &args)
{
    QStringList all {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(cmdPort)};
    if (!args.contains(QStringLiteral("--audio")))
        all << QStringLiteral("--audio") << QStringLiteral("off");
    all << args;
    if (!simulator.start(all)) {
        lastError = simulator.errorText();
        return false;
    }
    return true;
}

void WindowFixture::choosePorts()
{
    cmdPort = freeUdpPort();
    sndPort = freeUdpPort();
}

bool WindowFixture::connectWindow(Mode mode)
{
    // Zero means no ports yet. Ports already chosen are kept, because a simulator may have been
    // started with cmdPort and would go on using the old number.
    if (cmdPort == 0)
        choosePorts();
    widget<QSpinBox>("sbLocalCmd")->setValue(cmdPort);
    widget<QSpinBox>("sbLocalSnd")->setValue(sndPort);
    // Nothing of a test may ever go to the form's default address.
    if (mode != Mode::OneAddress)
        widget<QLineEdit>("leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    switch (mode) {
    case Mode::AnyDoorPhone:
        widget<QRadioButton>("rbListen")->setChecked(true);
        break;
    case Mode::OneAddress:
        widget<QRadioButton>("rbAddress")->setChecked(true);
        break;
    case Mode::OneId:
        widget<QRadioButton>("rbID")->setChecked(true);
        break;
    }
    auto *button = widget<QPushButton>("btnConnect");
    QTest::mouseClick(button, Qt::LeftButton);
    // A checked button alone is not enough: the command buttons must be in their ready state too.
    // The recorded message box texts go into lastError to explain a failure.
    const bool connected = QTest::qWaitFor([&] { return button->isChecked() && isReady(); }, 10000);
    if (!connected)
        lastError = QStringLiteral("the window did not connect: %1")
                            .arg(recorder.texts().join(QLatin1String(" | ")));
    return connected;
}

void WindowFixture::useShortSchedule()
{
    win->connectionPanel()->setSchedule(shortSchedule());
}

bool WindowFixture::connectAny(const QStringList &simArgs, bool startSimulator)
{
    if (!connectWindow(Mode::AnyDoorPhone))
        return false;
    if (!startSimulator)
        return true;
    if (!startSim(simArgs))
        return false;
    if (!waitRegistered()) {
        lastError = QStringLiteral("no registration reached the panel");
        return false;
    }
    return true;
}

bool WindowFixture::connectOneAddress(const QStringList &simArgs)
{
    // The simulator needs the window's command port before the window needs
    // the simulator's, so the window's ports are chosen first.
    choosePorts();
    if (!startSim(simArgs))
        return false;
    widget<QLineEdit>("leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    widget<QSpinBox>("sbListenPort")->setValue(simulator.commandPort());
    if (!connectWindow(Mode::OneAddress))
        return false;
    // Registering now spares the wait for the next interval.
    simulator.writeLine(QStringLiteral("register"));
    // The registration puts the simulator's ID and PIN into the command bar.
    if (!waitRegistered()) {
        lastError = QStringLiteral("no registration reached the panel");
        return false;
    }
    return true;
}

bool WindowFixture::connectId(int id, const QStringList &simArgs, bool startSimulator)
{
    widget<QSpinBox>("sbListedID")->setValue(id);
    if (!connectWindow(Mode::OneId))
        return false;
    return !startSimulator || startSim(simArgs);
}

bool WindowFixture::disconnect()
{
    auto *button = widget<QPushButton>("btnConnect");
    // The button toggles, so clicking it while unchecked would connect; a window that is not
    // connected counts as success.
    if (!button->isChecked())
        return true;
    QTest::mouseClick(button, Qt::LeftButton);
    return QTest::qWaitFor([&] { return !button->isChecked() && button->isEnabled(); }, 20000);
}

// Any text other than "?" counts, so this returns at once while an address is already shown. To
// detect a further registration use waitRegistrationLines().
bool WindowFixture::waitRegistered(int timeoutMs)
{
    auto *address = widget<QLineEdit>("leDeviceIP");
    return QTest::qWaitFor([&] { return address->text() != QLatin1String("?"); }, timeoutMs);
}

int WindowFixture::registrationLineCount() const
{
    int count = 0;
    const QStringList lines = events();
    for (const QString &line : lines) {
        if (registrationLine().match(line).hasMatch())
            ++count;
    }
    return count;
}

// `count` is a total over the whole list, not a number of new lines: to wait for one more, pass
// registrationLineCount() + 1.
bool WindowFixture::waitRegistrationLines(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return registrationLineCount() >= count; }, timeoutMs);
}

bool WindowFixture::isReady() const
{
    return widget<QPushButton>("btnExecute")->isEnabled()
            && !widget<QPushButton>("btnCancel")->isEnabled();
}

bool WindowFixture::waitReady(int timeoutMs)
{
    return QTest::qWaitFor([&] { return isReady(); }, timeoutMs);
}

void WindowFixture::selectPage(int index)
{
    widget<QTabWidget>("stackedCmd")->setCurrentIndex(index);
}

void WindowFixture::execute()
{
    QTest::mouseClick(widget<QPushButton>("btnExecute"), Qt::LeftButton);
}

// The click is delivered before execute() returns, so the wait starts after the window has handled
// it. True says that the window is ready again, not that the command succeeded.
bool WindowFixture::executeAndWait(int timeoutMs)
{
    execute();
    return waitReady(timeoutMs);
}

QStringList WindowFixture::events() const
{
    // Lines written since the list's last batch count too.
    win->eventLog()->flush();
    auto *list = widget<QListWidget>("listEvents");
    // Items C, B, A with the newest on top become A, B, C, the order lastTrace() relies on.
    const bool newestFirst = widget<QCheckBox>("cbFirst")->isChecked();
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) {
        const QString text = list->item(i)->text();
        if (newestFirst)
            lines.prepend(text);
        else
            lines.append(text);
    }
    return lines;
}

bool WindowFixture::parseTrace(const QString &line, bool *sent, QString *host, quint16 *port,
                               QByteArray *bytes)
{
    const QRegularExpressionMatch match = traceLine().match(line);
    if (!match.hasMatch())
        return false;
    if (sent)
        *sent = match.captured(3) == QLatin1String("<-");
    if (host)
        *host = match.captured(1);
    if (port)
        *port = quint16(match.captured(2).toUInt());
    if (bytes)
        *bytes = QByteArray::fromHex(match.captured(4).toLatin1());
    return true;
}

int WindowFixture::traceCount(bool sent) const
{
    int count = 0;
    const QStringList lines = events();
    for (const QString &line : lines) {
        bool lineSent = false;
        if (parseTrace(line, &lineSent, nullptr, nullptr, nullptr) && lineSent == sent)
            ++count;
    }
    return count;
}

// Walks from the end, where events() puts the newest line. parseTrace() fills `bytes` for lines of
// the other direction too, so its content counts only when the result is true.
bool WindowFixture::lastTrace(bool sent, QByteArray *bytes, QString *line) const
{
    const QStringList lines = events();
    for (int i = lines.size() - 1; i >= 0; --i) {
        bool lineSent = false;
        if (parseTrace(lines.at(i), &lineSent, nullptr, nullptr, bytes) && lineSent == sent) {
            if (line)
                *line = lines.at(i);
            return true;
        }
    }
    return false;
}

} // namespace TestSupport
