/*
 * Sets up, sizes and disposes of main windows for tests, and can start a test again on a virtual X
 * screen. newWindow() removes stored choices from the user's settings store, so the store has to
 * be redirected first, for example with useTemporarySettings(). rerunOnXvfbScreen() works through
 * environment variables and has to run before the application object picks its platform.
 */
#include "windowtestutil.h"

#include "appidentity.h"
#include "settingsstore.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace TestSupport {

// Deleting alone would send no close event, so the window's close handling would not run.
void WindowCloser::operator()(MainWindow *window) const
{
    window->close();
    delete window;
}

bool hasDefaultSize(const QWidget *window, QString *why)
{
    const QSize form(1108, 773);
    const QSize size = window->size();
    const QSize least = window->minimumSizeHint();
    const QRect available = window->screen()->availableGeometry();
    QStringList faults;
    // The width may shrink with the screen: 1024 available pixels ask for at least 1024, 1920 ask
    // for 1108. The height must be exactly 773 from 873 available pixels up, and may be less below
    // that.
    if (size.height() > form.height() || size.width() < qMin(form.width(), available.width()))
        faults << QStringLiteral("not the form's size");
    // A window whose own minimum exceeds the screen may have that minimum size.
    if (size.width() > qMax(available.width(), least.width())
        || size.height() > qMax(available.height(), least.height()))
        faults << QStringLiteral("larger than the screen");
    // A screen with room for the form: its height exactly.
    if (available.height() >= form.height() + 100 && size.height() != form.height())
        faults << QStringLiteral("not the form's height");
    if (why)
        *why = QStringLiteral("%1x%2 on a screen of %3x%4: %5")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(available.width())
                       .arg(available.height())
                       .arg(faults.join(QLatin1String(", ")));
    return faults.isEmpty();
}

void showWindow(MainWindow *window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("window not exposed");
}

void forgetRememberedChoices()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, AppIdentity::organization(),
                    AppIdentity::settingsApplication());
    store.beginGroup(SettingsStore::windowGroup());
    // childKeys() lists the direct keys of the group, so subgroups stay untouched.
    const QStringList keys = store.childKeys();
    for (const QString &key : keys) {
        if (key != QLatin1String("geometry") && key != QLatin1String("state"))
            store.remove(key);
    }
    store.endGroup();
}

WindowPtr newWindow(bool show, bool screenSize)
{
    forgetRememberedChoices();
    // Looked up before the window exists, so nothing the window stores can change the answer.
    const bool stored = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                  AppIdentity::organization(), AppIdentity::settingsApplication())
                                .contains(QStringLiteral("MainWindow/geometry"));
    WindowPtr window(new MainWindow);
    if (show)
        showWindow(window.get());
    // A stored geometry is the window's own.
    if (!screenSize && !stored)
        useFormSizeOffscreen(window.get());
    return window;
}

void useFormSizeOffscreen(MainWindow *window)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        window->resize(1108, 773);
}

bool rerunOnXvfbScreen(int argc, char *argv[], const char *variable, const char *screen)
{
    // The variable is set before the restart and marks the second run; without this test the
    // program would start itself again without end. True tells the caller to go on in this
    // process.
    if (!qEnvironmentVariableIsEmpty(variable))
        return true;
    const QByteArray xvfbRun =
            QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("xvfb-run")));
    if (xvfbRun.isEmpty())
        return true;
    qputenv(variable, "1");
    qputenv("QT_QPA_PLATFORM", "xcb");
    std::vector<char *> args {const_cast<char *>(xvfbRun.constData()), const_cast<char *>("-a"),
                              const_cast<char *>("-s"), const_cast<char *>(screen)};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    // execv() needs the null at the end and returns only on failure, so what follows it is the
    // error path.
    args.push_back(nullptr);
    ::execv(xvfbRun.constData(), args.data());
    std::perror("xvfb-run");
    return false;
}

// `dir` has to outlive the test: by default QTemporaryDir removes its folder when destroyed.
bool useTemporarySettings(const QTemporaryDir &dir)
{
    if (!dir.isValid())
        return false;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    // The event log file goes to the data folder.
    ::setenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))).constData(),
             1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

} // namespace TestSupport
