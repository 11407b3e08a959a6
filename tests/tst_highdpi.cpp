// The window on a 192 dpi screen (the test runs itself again under xvfb-run
// with Xvfb at 192 dpi and Xft.dpi 192, as a desktop sets it), set
// up as the program sets itself up: it is drawn scaled, and on every page no
// text is cut or covered by another widget. The screenshots of the pages are
// kept in DORMIKON_GRAB_DIR when that names a folder.

#include "applicationsetup.h"
#include "mainwindow.h"
#include "parts/elidedlabel.h"
#include "testsupport.h"
#include "windowlayout.h"
#include "windowtestutil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>
#include <cstdlib>

using TestSupport::child;
using TestSupport::layoutFaults;
using TestSupport::WindowPtr;

class TstHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pages_data();
    void pages();
    void statusBarDuringCommand();
    void cleanupTestCase();

private:
    WindowPtr window;
};

void TstHighDpi::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        if (TestSupport::runningInCi())
            QFAIL("no X server (xvfb-run) for the 192 dpi screen");
        QSKIP("needs the 192 dpi X screen of xvfb-run");
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // Twice the usual density: each pixel of the form is two of the screen's.
    QCOMPARE(screen->devicePixelRatio(), 2.0);

    window.reset(new MainWindow);
    TestSupport::showWindow(window.get());
    QCOMPARE(window->devicePixelRatioF(), 2.0);
    QString why;
    QVERIFY2(TestSupport::hasDefaultSize(window.get(), &why), qPrintable(why));
}

void TstHighDpi::pages_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("subPage");
    QTest::addColumn<QString>("subTabs");

    QTest::newRow("control") << 0 << -1 << QString();
    QTest::newRow("network settings: device") << 1 << 0 << "tabWidget_11";
    QTest::newRow("network settings: server") << 1 << 1 << "tabWidget_11";
    QTest::newRow("network settings: modes") << 1 << 2 << "tabWidget_11";
    QTest::newRow("MAC") << 2 << -1 << QString();
    QTest::newRow("version") << 3 << -1 << QString();
    QTest::newRow("firmware") << 4 << -1 << QString();
    QTest::newRow("sound: to the door phone") << 5 << 0 << "tabWidget";
    QTest::newRow("sound: from the door phone") << 5 << 1 << "tabWidget";
}

namespace {

// The page's picture, kept when DORMIKON_GRAB_DIR names a folder.
void keepShot(QWidget *window, const QString &tag)
{
    // Laid out and painted on the screen before the picture is taken.
    QTest::qWait(200);
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    QCOMPARE(shot.size(), window->size() * 2);
    const QString grabDir = qEnvironmentVariable("DORMIKON_GRAB_DIR");
    if (!grabDir.isEmpty()) {
        const QString name = tag.toLower().replace(QRegularExpression(QStringLiteral("[^a-z]+")),
                                                   QStringLiteral("-"));
        QVERIFY(shot.save(QDir(grabDir).filePath(QStringLiteral("dpi192-%1.png").arg(name))));
    }
}

} // namespace

void TstHighDpi::pages()
{
    QFETCH(int, page);
    QFETCH(int, subPage);
    QFETCH(QString, subTabs);

    child<QTabWidget>(window, "stackedCmd")->setCurrentIndex(page);
    if (subPage >= 0)
        child<QTabWidget>(window, qPrintable(subTabs))->setCurrentIndex(subPage);
    keepShot(window.get(), QString::fromLatin1(QTest::currentDataTag()));
    if (QTest::currentTestFailed())
        return;

    const QStringList faults = layoutFaults(window.get());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("\n"))));
}

void TstHighDpi::statusBarDuringCommand()
{
    // A command to a unit that does not answer, so the bar shows the
    // listening filter, the unit and the running command at once.
    QUdpSocket silentPeer;
    QVERIFY(silentPeer.bind(QHostAddress(QHostAddress::LocalHost), 0));
    child<QSpinBox>(window, "sbLocalCmd")->setValue(TestSupport::freeUdpPort());
    child<QSpinBox>(window, "sbLocalSnd")->setValue(TestSupport::freeUdpPort());
    child<QSpinBox>(window, "sbServicePort")->setValue(TestSupport::freeUdpPort());
    child<QRadioButton>(window, "rbAddress")->setChecked(true);
    child<QLineEdit>(window, "leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    child<QSpinBox>(window, "sbListenPort")->setValue(silentPeer.localPort());
    TestSupport::MessageBoxRecorder boxes;
    auto *connectButton = child<QPushButton>(window, "btnConnect");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_VERIFY(connectButton->isChecked());
    child<QTabWidget>(window, "stackedCmd")->setCurrentIndex(3);
    QTest::mouseClick(child<QPushButton>(window, "btnExecute"), Qt::LeftButton);
    QTRY_VERIFY(child<QLabel>(window, "lStatusCommand")->text().contains("передача 2"));

    keepShot(window.get(), QStringLiteral("status bar"));
    const QStringList faults = layoutFaults(window.get());

    QTest::mouseClick(child<QPushButton>(window, "btnCancel"), Qt::LeftButton);
    QTRY_VERIFY(child<QPushButton>(window, "btnExecute")->isEnabled());
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_VERIFY(!connectButton->isChecked());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("\n"))));
}

void TstHighDpi::cleanupTestCase()
{
    window.reset();
}

int main(int argc, char *argv[])
{
    // Once more under a 192 dpi X screen of its own, when xvfb-run is there.
    if (!TestSupport::rerunOnXvfbScreen(argc, argv, "DORMIKON_HIGHDPI_SCREEN",
                                        "-screen 0 2560x1700x24 -dpi 192 -nolisten tcp -noreset"))
        return 1;

    // The density as a desktop announces it, in the X resource Xft.dpi:
    // Debian 13's Qt takes it from there only, not from the X server. The
    // server keeps it when xrdb leaves (-noreset).
    if (!qEnvironmentVariableIsEmpty("DORMIKON_HIGHDPI_SCREEN")
        && std::system("echo 'Xft.dpi: 192' | xrdb -nocpp -merge") != 0) {
        std::fputs("xrdb could not set Xft.dpi (package x11-xserver-utils)\n", stderr);
        return 1;
    }

    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // The event log file too.
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings.filePath(QStringLiteral("data"))));
    ApplicationSetup::beforeApplication();
    QApplication application(argc, argv);
    ApplicationSetup::afterApplication(application);
    TstHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
