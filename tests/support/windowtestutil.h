#pragma once

// A main window that a test makes and owns itself (without the fixture), and
// main() of such a test.

#include "appidentity.h"
#include "mainwindow.h"
#include "soundserverenv.h"
#include "windowfixture.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace TestSupport {

// Closes the window, as the program does before it ends, then deletes it.
struct WindowCloser
{
    void operator()(MainWindow *window) const;
};
using WindowPtr = std::unique_ptr<MainWindow, WindowCloser>;

// Forgets the operator's choices that a window remembers (ports, listening
// mode, sound devices, ...), keeping the window's geometry and layout, so
// that each case's window starts from the form's defaults. newWindow() and
// the fixture do this; a test of the remembering makes its windows itself.
void forgetRememberedChoices();

// The size a window opens with when no size is stored: the form's 1108 x
// 773, wider where the command tabs need it, within the screen's available
// area (keeping a title bar's room) as far as the window's minimum allows.
bool hasDefaultSize(const QWidget *window, QString *why = nullptr);

// Shows the window and waits until it is exposed (warns when it is not).
void showWindow(MainWindow *window);
// A new window without remembered choices, shown unless `show` is false.
// On the offscreen platform, whose one screen (800 x 600) is smaller than
// any the window is meant for, it is given the form's size unless
// `screenSize` asks for the size it chose for that screen.
WindowPtr newWindow(bool show = true, bool screenSize = false);
// The form's size for a window on the offscreen platform (see newWindow).
void useFormSizeOffscreen(MainWindow *window);

// The window's child of that name and class; the test aborts without it.
template<typename T>
T *child(const WindowPtr &window, const char *name)
{
    T *widget = window->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Runs this test program again under xvfb-run, on an X screen of its own
// with Xvfb's `screen` options, the xcb platform and `variable` set, when
// `variable` is not set yet and xvfb-run is there. Returns when it does not
// run it again: true, or false when xvfb-run could not be run.
bool rerunOnXvfbScreen(int argc, char *argv[], const char *variable, const char *screen);

// Points the settings store at `dir`, the data folder (the event log file) at
// a folder in it, and chooses the offscreen platform when
// none is set. XDG_CONFIG_HOME stays, so the sound server is found as usual.
// Call before the application object exists. False when `dir` is not usable.
bool useTemporarySettings(const QTemporaryDir &dir);

// The application identity, the application object and the test object,
// run; the environment is set up already.
template<typename Test>
int runWindowTestObject(int argc, char *argv[])
{
    AppIdentity::apply();
    QApplication application(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// main() of a window test with its settings store in a temporary folder,
// which `settingsDir` (when given) points at while the test runs.
template<typename Test>
int runWithTemporarySettings(int argc, char *argv[], QTemporaryDir **settingsDir = nullptr)
{
    QTemporaryDir dir;
    if (!useTemporarySettings(dir))
        return 1;
    if (settingsDir)
        *settingsDir = &dir;
    return runWindowTestObject<Test>(argc, argv);
}

// main() of a fixture window test that plays or records sound: the sound
// server is named before the configuration folder moves for the settings.
template<typename Test>
int runSoundWindowTest(int argc, char *argv[])
{
    keepSoundServerReachable();
    QTemporaryDir configDir;
    if (!prepareWindowTestEnvironment(configDir))
        return 1;
    return runWindowTestObject<Test>(argc, argv);
}

} // namespace TestSupport
