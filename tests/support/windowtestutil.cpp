/*
 * Supplies the steps for tests that own their window directly: redirecting the settings, clearing
 * remembered choices, and showing and disposing of the window. useTemporarySettings() must come
 * first, because forgetRememberedChoices() deletes keys from whichever store the settings path
 * points at. newWindow() then clears, builds and optionally shows a window, held by a pointer that
 * closes it before deletion.
 */
#include "windowtestutil.h"

#include "appidentity.h"
#include "parts/rememberedsettings.h"

#include <QFile>
#include <QSettings>

#include <cstdlib>

namespace TestSupport {

// unique_ptr does not call its deleter for a null pointer, so no check is needed here.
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
    // childKeys() lists only keys directly in this group, so keys in nested groups stay.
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
