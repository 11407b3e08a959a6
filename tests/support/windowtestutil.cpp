#include "windowtestutil.h"

#include "appidentity.h"
#include "parts/rememberedsettings.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace TestSupport {

void WindowCloser::operator()(MainWindow *window) const
{
    window->close();
    delete window;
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
    store.beginGroup(RememberedSettings::group());
    const QStringList keys = store.childKeys();
    for (const QString &key : keys) {
        if (key != QLatin1String("geometry") && key != QLatin1String("state"))
            store.remove(key);
    }
    store.endGroup();
}

WindowPtr newWindow(bool show)
{
    forgetRememberedChoices();
    WindowPtr window(new MainWindow);
    if (show)
        showWindow(window.get());
    return window;
}

bool rerunOnXvfbScreen(int argc, char *argv[], const char *variable, const char *screen)
{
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
    args.push_back(nullptr);
    ::execv(xvfbRun.constData(), args.data());
    std::perror("xvfb-run");
    return false;
}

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
