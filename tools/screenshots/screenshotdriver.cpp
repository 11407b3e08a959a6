/*
 * Steps a real MainWindow through its pages and saves each as a picture, with the simulator
 * process as its peer. run() connects the window on a free port, starts the simulator against that
 * port, then fills, executes and shoots page after page; the first step that fails ends the run.
 * Waiting means running the event loop, which also lets the timer that closes message boxes fire.
 * The texts of closed boxes gather in boxTexts, so that execute() and run() can tell that one
 * appeared.
 */
#include "screenshotdriver.h"

#include "mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QUdpSocket>

#include <cstdio>

namespace {

// A UDP port that was free on every local address a moment ago.
quint16 freePort(quint16 other)
{
    // Binding to port 0 lets the system choose. The first port is not held while the second is
    // sought, so the same number could come back; the loop then tries again. 0 means that no port
    // was found.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QUdpSocket socket;
        if (socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0) && socket.localPort() != other)
            return socket.localPort();
    }
    return 0;
}

void report(const QString &text)
{
    std::fprintf(stderr, "dormikon-screenshots: %s\n", qPrintable(text));
}

} // namespace

ScreenshotDriver::ScreenshotDriver(const QString &simulatorPath, const QString &outputDir)
    : simulatorPath(simulatorPath)
    , outputDir(outputDir)
{
    // A message box would stop the run: note it and close it.
    boxCloser.setInterval(50);
    // A modal box runs its own event loop inside the click that opened it. Timers still fire
    // there, so the box can be closed although the driver's own code is held up.
    connect(&boxCloser, &QTimer::timeout, this, &ScreenshotDriver::closeMessageBoxes);
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.setStandardOutputFile(QProcess::nullDevice());
}

ScreenshotDriver::~ScreenshotDriver()
{
    // The window goes first, while its peer still runs; it is null if run() never made it. The
    // simulator is asked to end, gets five seconds, and is killed if it stays.
    delete window;
    if (simulator.state() != QProcess::NotRunning) {
        simulator.terminate();
        if (!simulator.waitForFinished(5000))
            simulator.kill();
        simulator.waitForFinished();
    }
}

// Looks for a widget by object name and type at any depth below the window. A missing one ends the
// program, so callers use the result without a test. The window must exist already.
template<typename T>
T *ScreenshotDriver::child(const char *name) const
{
    T *widget = window->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("the window has no %s", name);
    return widget;
}

// Runs the event loop in short slices until the condition holds. The condition is tested before
// the time, so one that is already true succeeds at once.
bool ScreenshotDriver::waitUntil(const std::function<bool()> &condition, int timeoutMs,
                                 const char *what)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            report(QStringLiteral("%1 within %2 ms: no").arg(QLatin1String(what)).arg(timeoutMs));
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void ScreenshotDriver::closeMessageBoxes()
{
    const auto boxes = QApplication::topLevelWidgets();
    for (QWidget *widget : boxes) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible()) {
            boxTexts << box->text();
            report(QStringLiteral("message box: %1").arg(box->text()));
            box->done(QMessageBox::Ok);
        }
    }
}

// Idle means that Execute can be pressed and Cancel cannot. connectWindow() and execute() both
// wait for this pair.
bool ScreenshotDriver::isReady() const
{
    return child<QPushButton>("btnExecute")->isEnabled()
            && !child<QPushButton>("btnCancel")->isEnabled();
}

bool ScreenshotDriver::connectWindow()
{
    // Kept as a member because startSimulator() passes it on as the server's port.
    commandPort = freePort(0);
    const quint16 soundPort = freePort(commandPort);
    if (!commandPort || !soundPort) {
        report(QStringLiteral("no free UDP ports"));
        return false;
    }
    child<QSpinBox>("sbLocalCmd")->setValue(commandPort);
    child<QSpinBox>("sbLocalSnd")->setValue(soundPort);
    child<QRadioButton>("rbListen")->setChecked(true);
    auto *connectButton = child<QPushButton>("btnConnect");
    connectButton->click();
    return waitUntil([&] { return connectButton->isChecked() && isReady(); }, 10000,
                     "the window connected");
}

// Needs the port from connectWindow(), so the window must be connected first. The unit's address
// showing up in the window is the sign that its registration arrived.
bool ScreenshotDriver::startSimulator()
{
    simulator.start(simulatorPath,
                    {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(commandPort),
                     QStringLiteral("--id"), QStringLiteral("1"), QStringLiteral("--pin"),
                     QStringLiteral("1234"), QStringLiteral("--type"), QStringLiteral("4"),
                     QStringLiteral("--version"), QStringLiteral("2.5"), QStringLiteral("--codec"),
                     QStringLiteral("alaw"), QStringLiteral("--audio"), QStringLiteral("tone:440"),
                     QStringLiteral("--status"), QStringLiteral("4000"),
                     QStringLiteral("--interval"), QStringLiteral("1000")});
    if (!simulator.waitForStarted(10000)) {
        report(QStringLiteral("the simulator %1 did not start").arg(simulatorPath));
        return false;
    }
    auto *address = child<QLineEdit>("leDeviceIP");
    return waitUntil([&] { return address->text() == QLatin1String("127.0.0.1"); }, 10000,
                     "the simulated door phone registered");
}

bool ScreenshotDriver::execute()
{
    // A box that opened and was closed during the command has raised the count, and the command
    // then counts as failed.
    const int boxes = boxTexts.size();
    child<QPushButton>("btnExecute")->click();
    if (!waitUntil([&] { return isReady(); }, 15000, "the command finished"))
        return false;
    return boxTexts.size() == boxes;
}

bool ScreenshotDriver::shoot(int page, const QString &name)
{
    // Let the pending paints (and the waveforms' timers) run.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 400) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Page 0 with the name control gives window-0-control.png.
    const QString file =
            QDir(outputDir).filePath(QStringLiteral("window-%1-%2.png").arg(page).arg(name));
    if (!window->grab().save(file)) {
        report(QStringLiteral("cannot write %1").arg(file));
        return false;
    }
    // Flushed at once, so a script reading through a pipe gets each path as soon as its picture
    // exists.
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
    return true;
}

bool ScreenshotDriver::run()
{
    if (!QDir().mkpath(outputDir)) {
        report(QStringLiteral("cannot make %1").arg(outputDir));
        return false;
    }
    window = new MainWindow;
    window->show();
    boxCloser.start();
    if (!waitUntil([&] { return window->isVisible(); }, 10000, "the window was shown"))
        return false;
    if (!connectWindow() || !startSimulator())
        return false;

    // The page's index here is also the number in the picture's file name.
    auto *pages = child<QTabWidget>("stackedCmd");
    // Control: the call line on, relay 1 on for 5 s, and the unit's answer in
    // the status panel.
    pages->setCurrentIndex(0);
    child<QComboBox>("cbControl_Call")->setCurrentIndex(1);
    child<QComboBox>("cbControl_Relay1")->setCurrentIndex(1);
    child<QSpinBox>("sbControl_Relay1_Value")->setValue(5);
    // An idle window alone does not prove that the unit obeyed; the box in the status panel shows
    // that its answer came in.
    if (!execute() || !child<QCheckBox>("cbCall")->isChecked()
        || !shoot(0, QStringLiteral("control")))
        return false;

    // Network settings: read from the unit.
    pages->setCurrentIndex(1);
    child<QRadioButton>("rbReadNetSettings")->setChecked(true);
    child<QTabWidget>("tabWidget_11")->setCurrentIndex(0);
    if (!execute() || child<QLineEdit>("leNetSet_DeviceIP")->text() != QLatin1String("127.0.0.1")
        || !shoot(1, QStringLiteral("netsettings")))
        return false;

    // MAC address: a new address typed, not sent.
    pages->setCurrentIndex(2);
    child<QLineEdit>("leMAC")->setText(QStringLiteral("001A2B3C4D5F"));
    if (!shoot(2, QStringLiteral("mac")))
        return false;

    // Type and version: queried.
    pages->setCurrentIndex(3);
    if (!execute() || child<QLineEdit>("leFirmwareVersion2")->text().isEmpty()
        || !shoot(3, QStringLiteral("version")))
        return false;

    // Firmware: the carried image's version (none in a build without images).
    pages->setCurrentIndex(4);
    if (!shoot(4, QStringLiteral("firmware")))
        return false;

    // Sound: the unit's tone on the waveform display.
    pages->setCurrentIndex(5);
    child<QTabWidget>("tabWidget")->setCurrentIndex(1);
    // click() emits clicked() as a user's press does, which setChecked() would not. It also
    // toggles, so a box that is already on must be left alone.
    auto *show = child<QCheckBox>("cbOutputShow");
    if (!show->isChecked())
        show->click();
    QElapsedTimer timer;
    timer.start();
    // A fixed time for the tone to fill the display, as no widget state is watched here.
    while (timer.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    if (!shoot(5, QStringLiteral("sound")))
        return false;

    child<QPushButton>("btnConnect")->click();
    // A message box at any point makes the run fail, even when all the pictures were written.
    return waitUntil([&] { return !child<QPushButton>("btnConnect")->isChecked(); }, 10000,
                     "the window disconnected")
            && boxTexts.isEmpty();
}
