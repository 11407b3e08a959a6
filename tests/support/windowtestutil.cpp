#include "windowtestutil.h"

#include <QSettings>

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

WindowPtr newWindow(bool show)
{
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

} // namespace TestSupport
