// The window on the screens a technician meets: 96, 120, 144 and 192 dpi,
// Qt's scale factor 1.5 and 2, a 1366x768 and a 1024x600 screen. Each case
// runs this program again under an X server of its own (xvfb-run) with the
// window manager openbox, the density announced as a desktop does (the X
// server's and Xft.dpi), and checks the window at its default size and
// maximised: the default size fits the screen's available area, nothing is
// cut, covered or off the screen on any page or tab, every control can be
// reached (the pages scroll where the form cannot shrink), and the event
// list and the status bar stay on the screen. Screenshots of every page are
// kept in DORMIKON_GRAB_DIR when that names a folder.

#include "applicationsetup.h"
#include "mainwindow.h"
#include "testsupport.h"
#include "windowlayout.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

using TestSupport::child;
using TestSupport::WindowPtr;

namespace {

const char CaseVariable[] = "DORMIKON_LAYOUT_CASE";

struct Page
{
    const char *tag;
    int page;
    const char *subTabs;
    int subPage;
};

const Page pages[] = {
        {"control", 0, nullptr, -1},
        {"network settings device", 1, "tabWidget_11", 0},
        {"network settings server", 1, "tabWidget_11", 1},
        {"network settings modes", 1, "tabWidget_11", 2},
        {"mac", 2, nullptr, -1},
        {"version", 3, nullptr, -1},
        {"firmware", 4, nullptr, -1},
        {"sound to the door phone", 5, "tabWidget", 0},
        {"sound from the door phone", 5, "tabWidget", 1},
};

QString caseName()
{
    return qEnvironmentVariable(CaseVariable);
}

void keepShot(QWidget *window, const QString &state, const char *page)
{
    const QString grabDir = qEnvironmentVariable("DORMIKON_GRAB_DIR");
    if (grabDir.isEmpty())
        return;
    // The whole screen: the frame, and what lies off the window.
    const QPixmap shot = window->screen()->grabWindow(0);
    QString name = QStringLiteral("layout-%1-%2-%3").arg(caseName(), state, QLatin1String(page));
    name = name.toLower().replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")),
                                  QStringLiteral("-"));
    shot.save(QDir(grabDir).filePath(name + QStringLiteral(".png")));
}

// What of the window lies outside the screen's available area: its frame,
// the event list, the status bar.
QStringList windowFaults(QWidget *window)
{
    QStringList faults;
    const QRect screen = window->screen()->availableGeometry();
    // The frame's extents come in the screen's own pixels: at a scale of
    // 1.5 or 2 they round to one logical pixel either way.
    const auto outside = [&](const QRect &rect, const QString &what) {
        if (!screen.contains(rect.adjusted(1, 1, -1, -1)))
            faults << QStringLiteral("%1 (%2,%3 %4x%5) outside the screen's (%6,%7 %8x%9)")
                              .arg(what)
                              .arg(rect.x())
                              .arg(rect.y())
                              .arg(rect.width())
                              .arg(rect.height())
                              .arg(screen.x())
                              .arg(screen.y())
                              .arg(screen.width())
                              .arg(screen.height());
    };
    outside(window->frameGeometry(), QStringLiteral("the window"));
    for (const char *name : {"listEvents", "statusBar"}) {
        auto *widget = window->findChild<QWidget *>(QLatin1String(name));
        if (!widget || !widget->isVisible()) {
            faults << QStringLiteral("%1 not shown").arg(QLatin1String(name));
            continue;
        }
        outside(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()),
                QString::fromLatin1(name));
        // The list shows some lines, not a sliver.
        if (qobject_cast<QListWidget *>(widget)
            && widget->height() < 3 * widget->fontMetrics().height())
            faults << QStringLiteral("%1 only %2 pixels high")
                              .arg(QLatin1String(name))
                              .arg(widget->height());
    }
    return faults;
}

// Command tabs that hide behind the tab bar's arrows.
QStringList hiddenTabs(QWidget *window)
{
    QStringList faults;
    auto *pages = window->findChild<QTabWidget *>(QStringLiteral("stackedCmd"));
    QTabBar *bar = pages->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->rect().contains(bar->tabRect(i)))
            faults << QStringLiteral("tab \"%1\" hidden").arg(bar->tabText(i));
    }
    return faults;
}

} // namespace

// The checks, in one case's own X server.
class TstLayoutCase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultSize();
    void maximised();
    void cleanupTestCase() { window.reset(); }

private:
    QStringList allPages(const QString &state);
    WindowPtr window;
};

void TstLayoutCase::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "the case runs under its own X server");
    window.reset(new MainWindow);
    TestSupport::showWindow(window.get());
    // The window manager has framed it.
    QVERIFY2(QTest::qWaitFor([&] { return window->frameGeometry() != window->geometry(); }, 10000),
             "no window manager framed the window");
    QTest::qWait(200);
}

QStringList TstLayoutCase::allPages(const QString &state)
{
    QStringList faults = windowFaults(window.get());
    for (const Page &page : pages) {
        child<QTabWidget>(window, "stackedCmd")->setCurrentIndex(page.page);
        if (page.subTabs)
            child<QTabWidget>(window, page.subTabs)->setCurrentIndex(page.subPage);
        QTest::qWait(100);
        keepShot(window.get(), state, page.tag);
        const QStringList found =
                TestSupport::layoutFaults(window.get()) + TestSupport::reachFaults(window.get());
        for (const QString &fault : found)
            faults << QStringLiteral("%1: %2").arg(QLatin1String(page.tag), fault);
    }
    return faults;
}

namespace {

void report(const QStringList &faults)
{
    for (const QString &fault : faults)
        std::fprintf(stdout, "    %s\n", qPrintable(fault));
    std::fflush(stdout);
}

} // namespace

void TstLayoutCase::defaultSize()
{
    QStringList faults = allPages(QStringLiteral("default"));
    // Where the screen has room for the form's size, every tab shows.
    if (window->width() >= 1108)
        faults += hiddenTabs(window.get());
    report(faults);
    QVERIFY2(faults.isEmpty(), "cut, covered or unreachable (listed above)");
}

void TstLayoutCase::maximised()
{
    const QSize before = window->size();
    window->showMaximized();
    (void)QTest::qWaitFor([&] { return window->isMaximized() && window->size() != before; }, 5000);
    QTest::qWait(300);
    QVERIFY(window->isMaximized());
    QStringList faults = allPages(QStringLiteral("maximised"));
    if (window->screen()->availableGeometry().width() >= 1280)
        faults += hiddenTabs(window.get());
    report(faults);
    QVERIFY2(faults.isEmpty(), "cut, covered or unreachable (listed above)");
}

// The cases, each a run of this program under an X server of its own.
class TstLayout : public QObject
{
    Q_OBJECT

private slots:
    void screens_data();
    void screens();
};

void TstLayout::screens_data()
{
    QTest::addColumn<QString>("screen"); // width x height
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("scale"); // QT_SCALE_FACTOR, empty for none
    QTest::newRow("96 dpi") << "1920x1080" << 96 << "";
    QTest::newRow("120 dpi") << "1920x1080" << 120 << "";
    QTest::newRow("144 dpi") << "1920x1080" << 144 << "";
    QTest::newRow("192 dpi") << "2560x1600" << 192 << "";
    QTest::newRow("scale 1.5") << "1920x1080" << 96 << "1.5";
    QTest::newRow("scale 2") << "1920x1080" << 96 << "2";
    QTest::newRow("1366x768") << "1366x768" << 96 << "";
    QTest::newRow("1024x600") << "1024x600" << 96 << "";
}

void TstLayout::screens()
{
    QFETCH(QString, screen);
    QFETCH(int, dpi);
    QFETCH(QString, scale);
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const bool tools = !xvfbRun.isEmpty()
            && !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()
            && !QStandardPaths::findExecutable(QStringLiteral("xrdb")).isEmpty();
    if (!tools) {
        if (TestSupport::runningInCi())
            QFAIL("needs xvfb-run, openbox and xrdb");
        QSKIP("needs xvfb-run, openbox and xrdb");
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString name = QString::fromLatin1(QTest::currentDataTag());
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    environment.insert(QLatin1String(CaseVariable), name);
    environment.insert(QStringLiteral("DORMIKON_LAYOUT_DPI"), QString::number(dpi));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    environment.remove(QStringLiteral("QT_FONT_DPI"));
    if (!scale.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(
            xvfbRun,
            {QStringLiteral("-a"), QStringLiteral("-s"),
             QStringLiteral("-screen 0 %1x24 -dpi %2 -nolisten tcp -noreset").arg(screen).arg(dpi),
             QCoreApplication::applicationFilePath()});
    QVERIFY(run.waitForStarted());
    QVERIFY(run.waitForFinished(180000));
    const QByteArray output = run.readAll();
    const bool passed = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    // The case's own report, whole.
    if (!passed) {
        std::fprintf(stdout, "--- %s ---\n", QTest::currentDataTag());
        std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    }
    QVERIFY2(passed, "the case failed (its report above)");
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty(CaseVariable)) {
        QCoreApplication application(argc, argv);
        TstLayout test;
        return QTest::qExec(&test, argc, argv);
    }

    // A case: the density as a desktop announces it, then a window manager.
    const QByteArray dpi = qgetenv("DORMIKON_LAYOUT_DPI");
    const QByteArray xrdb = "echo 'Xft.dpi: " + dpi + "' | xrdb -nocpp -merge";
    if (std::system(xrdb.constData()) != 0) {
        std::fputs("xrdb could not set Xft.dpi\n", stderr);
        return 1;
    }
    QTemporaryDir settings;
    if (!TestSupport::useTemporarySettings(settings))
        return 1;
    ApplicationSetup::beforeApplication();
    QApplication application(argc, argv);
    ApplicationSetup::afterApplication(application);
    QProcess windowManager;
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!windowManager.waitForStarted())
        return 1;
    // The manager takes the screen before the window appears.
    QTest::qWait(500);
    TstLayoutCase test;
    const int result = QTest::qExec(&test, argc, argv);
    windowManager.terminate();
    windowManager.waitForFinished(3000);
    return result;
}

#include "tst_layout.moc"
