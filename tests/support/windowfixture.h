#pragma once

// A main window under test, connected on free loopback ports and, when asked,
// to a door-phone simulator. Widgets are found by object name; message boxes
// are closed and recorded while the fixture lives.

#include "mainwindow.h"
#include "simprocess.h"
#include "testsupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

// Points the settings store at `configDir` (also through XDG_CONFIG_HOME), the
// data folder (the event log file) at a folder in it, and
// chooses the offscreen platform when none is set. Call before the application
// object exists. False when the folder is not usable.
bool prepareWindowTestEnvironment(const QTemporaryDir &configDir);

class WindowFixture
{
public:
    enum class Mode { AnyDoorPhone, OneAddress, OneId };

    WindowFixture(); // a shown window, not connected
    ~WindowFixture(); // closes the window (which disconnects) and stops the simulator
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    MainWindow *window() const { return win; }
    // The short retransmission schedule for the connections opened from now
    // on, for tests that wait for a time-out whose length they do not check.
    void useShortSchedule();
    SimProcess &sim() { return simulator; }
    MessageBoxRecorder &boxes() { return recorder; }
    quint16 localCommandPort() const { return cmdPort; }
    quint16 localSoundPort() const { return sndPort; }

    // The window's child of that name and class; the test aborts without it.
    template<typename T>
    T *widget(const char *name) const
    {
        T *child = win->findChild<T *>(QLatin1String(name));
        if (!child)
            qFatal("no widget %s", name);
        return child;
    }

    // The window's part of that class; the test aborts without it.
    template<typename T>
    T *part() const
    {
        T *object = win->findChild<T *>();
        if (!object)
            qFatal("no part %s", T::staticMetaObject.className());
        return object;
    }

    // Any-door-phone mode: connects the window on free ports, then (with
    // startSim) starts the simulator registering to it with `simArgs` and waits
    // for the first registration on the panel.
    bool connectAny(const QStringList &simArgs = {}, bool startSim = true);
    // One-address mode: starts the simulator, puts 127.0.0.1 and its command
    // port into leListenAddress/sbListenPort, connects and waits for the first
    // registration (which fills the command bar's ID and PIN).
    bool connectOneAddress(const QStringList &simArgs = {});
    // ID mode listening for `id`; with startSim the simulator is started too
    // (without waiting for a registration).
    bool connectId(int id, const QStringList &simArgs = {}, bool startSim = true);
    // Starts the simulator registering to the window's command port. The
    // simulator sends no audio unless the arguments name --audio.
    bool startSim(const QStringList &args);
    // Clicks "Отключить" and waits until the connection is closed.
    bool disconnect();

    // Waits until the panel shows a registered address.
    bool waitRegistered(int timeoutMs = 10000);
    // Waits until at least `count` registration lines are in the event list.
    bool waitRegistrationLines(int count, int timeoutMs = 10000);
    int registrationLineCount() const;

    // Command state 1: execute enabled, cancel disabled.
    bool isReady() const;
    bool waitReady(int timeoutMs = 10000);
    // Makes the command page current as a click on its tab would.
    void selectPage(int index);
    // Clicks "Выполнить".
    void execute();
    // Runs one command on the current page: clicks execute and waits until the
    // window is ready again.
    bool executeAndWait(int timeoutMs = 40000);

    // The event list, oldest line first (whatever the placement rule).
    QStringList events() const;
    // The bytes of the newest hexadecimal trace line of that direction
    // ("<-" sent, "->" received); false when there is none.
    bool lastTrace(bool sent, QByteArray *bytes, QString *line = nullptr) const;
    // Splits a hexadecimal trace line into its parts.
    static bool parseTrace(const QString &line, bool *sent, QString *host, quint16 *port,
                           QByteArray *bytes);
    // How many hexadecimal trace lines of that direction the event list holds.
    int traceCount(bool sent) const;

    QString errorText() const { return lastError; }

private:
    void choosePorts();
    bool connectWindow(Mode mode); // on the chosen ports, else on new free ones

    MainWindow *win = nullptr;
    SimProcess simulator;
    MessageBoxRecorder recorder;
    quint16 cmdPort = 0;
    quint16 sndPort = 0;
    QString lastError;
};

} // namespace TestSupport

// main() of a window test: temporary settings store, application identity,
// QApplication, then the test object.
#define DORMIKON_WINDOW_TEST_MAIN(TestObject)                                                      \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QTemporaryDir configDir;                                                                   \
        if (!TestSupport::prepareWindowTestEnvironment(configDir))                                 \
            return 1;                                                                              \
        AppIdentity::apply();                                                                      \
        QApplication application(argc, argv);                                                      \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
