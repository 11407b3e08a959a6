// Where the focus is after a command that ended in an error box, under a
// window manager (the test runs itself again on an Xvfb screen of its own,
// with openbox managing the windows, and input through the X server): the
// box takes the focus, Enter closes it, and once the window manager has made
// the window active again the focus is back on "Выполнить", so that Space or
// Enter runs the command again; no field of the registration panel has it or
// shows its text selected. The window's pictures after each box are kept in
// DORMIKON_GRAB_DIR when that names a folder.

#include "appidentity.h"
#include "commandserverfixture.h"
#include "mainwindow.h"
#include "testsupport.h"
#include "windowfixture.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using TestSupport::child;
using TestSupport::RawDoorPhone;
using TestSupport::WindowPtr;

namespace {

const char ScreenVariable[] = "DORMIKON_FOCUS_SCREEN";

QString focusName()
{
    QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName() + QLatin1Char(' ') + focus->metaObject()->className()
                 : QStringLiteral("none");
}

} // namespace

class TstFocus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void focusBackOnExecuteAfterErrorBox_data();
    void focusBackOnExecuteAfterErrorBox();
    void cleanupTestCase();

private:
    QProcess windowManager;
};

void TstFocus::initTestCase()
{
    if (qEnvironmentVariableIsEmpty(ScreenVariable)) {
        if (TestSupport::runningInCi())
            QFAIL("no X server (xvfb-run) with a window manager");
        QSKIP("needs xvfb-run and openbox");
    }
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (openbox.isEmpty() || xprop.isEmpty() || xdotool.isEmpty()) {
        if (TestSupport::runningInCi())
            QFAIL("openbox, xprop or xdotool missing");
        QSKIP("needs openbox, xprop and xdotool");
    }
    // openbox with no configuration of the user's: a private home.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QDir::tempPath());
    windowManager.setProcessEnvironment(environment);
    windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager.setStandardOutputFile(QProcess::nullDevice());
    windowManager.start(openbox, {QStringLiteral("--sm-disable")});
    QVERIFY(windowManager.waitForStarted(10000));
    // The manager runs once it names its check window on the root window.
    QVERIFY(QTest::qWaitFor(
            [&] {
                QProcess query;
                query.start(xprop,
                            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                query.waitForFinished(5000);
                return query.readAllStandardOutput().contains("window id");
            },
            10000));
}

void TstFocus::cleanupTestCase()
{
    if (windowManager.state() != QProcess::NotRunning) {
        windowManager.terminate();
        windowManager.waitForFinished(5000);
    }
}

void TstFocus::focusBackOnExecuteAfterErrorBox_data()
{
    QTest::addColumn<bool>("oneAddress");
    QTest::addColumn<bool>("activeBeforeReturn");
    QTest::addColumn<QString>("message");

    // The unit refuses the command: the box comes while the command runs.
    // The window manager makes the window active again before or after the
    // box's own loop has returned to the command (a busy program sees the
    // former).
    QTest::newRow("refused, active after the box") << true << false << "Неверный логин или пароль.";
    QTest::newRow("refused, active before the box returns")
            << true << true << "Неверный логин или пароль.";
    // Nothing is sent: the box comes before the command starts.
    QTest::newRow("no unit registered") << false << true << "Домофон не зарегистрирован.";
}

void TstFocus::focusBackOnExecuteAfterErrorBox()
{
    QFETCH(bool, oneAddress);
    QFETCH(bool, activeBeforeReturn);
    QFETCH(QString, message);

    RawDoorPhone unit;
    unit.setResponder([](const QByteArray &request) {
        return QList<QByteArray> {RawDoorPhone::answerTo(request, 3)};
    });
    WindowPtr window = TestSupport::newWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    if (oneAddress) {
        child<QRadioButton>(window, "rbAddress")->click();
        child<QLineEdit>(window, "leListenAddress")->setText(unit.host());
        child<QSpinBox>(window, "sbListenPort")->setValue(unit.port());
    }
    child<QSpinBox>(window, "sbLocalCmd")->setValue(TestSupport::freeUdpPort());
    child<QSpinBox>(window, "sbLocalSnd")->setValue(TestSupport::freeUdpPort());
    auto *connectButton = child<QPushButton>(window, "btnConnect");
    connectButton->click();
    QTRY_VERIFY(connectButton->isChecked());
    auto *pages = child<QTabWidget>(window, "stackedCmd");
    pages->setCurrentWidget(child<QWidget>(window, "pageQueryVersion"));
    auto *execute = child<QPushButton>(window, "btnExecute");
    QTRY_VERIFY(execute->isEnabled());
    execute->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), execute);

    for (int run = 1; run <= 2; ++run) {
        // The box runs its own loop: it is answered from a timer, with Enter
        // on the X server, once the window manager has made it the active
        // window.
        QString shown;
        bool activatedFirst = !activeBeforeReturn;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || QApplication::activeWindow() != box)
                return;
            answer.stop();
            shown = box->text();
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("Return")});
            if (activeBeforeReturn)
                activatedFirst = QTest::qWaitFor(
                        [&] { return QApplication::activeWindow() == window.get(); }, 5000);
        });
        answer.start(20);
        // A click the first time, Space on the focused button the second.
        if (run == 1) {
            const QPoint at = execute->mapToGlobal(execute->rect().center());
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("mousemove"), QString::number(at.x()),
                               QString::number(at.y()), QStringLiteral("click"),
                               QStringLiteral("1")});
        } else {
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("space")});
        }
        QTRY_COMPARE_WITH_TIMEOUT(shown, message, 20000);
        QVERIFY(activatedFirst);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QTRY_VERIFY(execute->isEnabled());
        QTRY_COMPARE(QApplication::activeWindow(), window.get());
        // The manager's own activation may come a little later.
        QTest::qWait(300);
        const QString grabs = qEnvironmentVariable("DORMIKON_GRAB_DIR");
        if (!grabs.isEmpty())
            window->grab().save(QDir(grabs).filePath(
                    QStringLiteral("focus-%1-%2.png").arg(QTest::currentDataTag()).arg(run)));
        QVERIFY2(QApplication::focusWidget() == execute, qPrintable(focusName()));
        const auto fields = window->findChildren<QLineEdit *>();
        for (QLineEdit *field : fields)
            QVERIFY2(!field->hasSelectedText(), qPrintable(field->objectName()));
    }
    QCOMPARE(unit.requests().size(), oneAddress ? 2 : 0);
    connectButton->click();
    QTRY_VERIFY(!connectButton->isChecked());
}

int main(int argc, char *argv[])
{
    // Once more on an X screen of its own, when xvfb-run is there.
    if (!TestSupport::rerunOnXvfbScreen(argc, argv, ScreenVariable,
                                        "-screen 0 1600x1000x24 -nolisten tcp"))
        return 1;
    QTemporaryDir configDir;
    if (!TestSupport::prepareWindowTestEnvironment(configDir))
        return 1;
    AppIdentity::apply();
    QApplication application(argc, argv);
    TstFocus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_focus.moc"
