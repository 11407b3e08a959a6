// The window's keys as the operator uses them: execute (Ctrl+Return, F5),
// cancel (Esc), clear the event list (Ctrl+L), connect and disconnect (F9),
// named in the buttons' tool tips and dead while their button is; and the
// tab order, walked with the Tab key on every page, following the form's
// reading order group by group, row by row.

#include "appidentity.h"
#include "testsupport.h"
#include "windowfixture.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>
#include <QUdpSocket>

using TestSupport::WindowFixture;

namespace {

constexpr int VersionPage = 3;

// Presses `key` where the focus is, as the operator would.
void press(WindowFixture &f, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : f.window();
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void focus(WindowFixture &f, const char *name)
{
    f.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window()));
    QWidget *widget = f.widget<QWidget>(name);
    widget->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(widget->hasFocus() || widget->isAncestorOf(QApplication::focusWidget()));
}

// The tool tip shown while the mouse rests on the widget.
QString restingToolTip(QWidget *widget)
{
    const QPoint middle = widget->rect().center();
    QHelpEvent rest(QEvent::ToolTip, middle, widget->mapToGlobal(middle));
    QApplication::sendEvent(widget, &rest);
    if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000))
        return QString();
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

// The control that a focused widget belongs to (a spin box's edit, a tab
// widget's bar).
QWidget *owner(QWidget *widget)
{
    if (!widget)
        return nullptr;
    if (qobject_cast<QAbstractSpinBox *>(widget->parentWidget()))
        return widget->parentWidget();
    if (qobject_cast<QTabBar *>(widget) && qobject_cast<QTabWidget *>(widget->parentWidget()))
        return widget->parentWidget();
    return widget;
}

// Where the focus shows: a tab widget's row of tabs, else the control.
QWidget *focusShown(QWidget *widget)
{
    if (auto *tabs = qobject_cast<QTabWidget *>(widget))
        return tabs->findChild<QTabBar *>();
    return widget;
}

// The group of the window a widget sits in, in reading order: connection,
// commands, registration, status, events.
int section(const WindowFixture &f, QWidget *widget)
{
    const char *groups[] = {"groupBox", "groupBox_2", "groupBox_3",
                            "gbUnits",  "groupBox_5", "groupBox_4"};
    for (int i = 0; i < int(std::size(groups)); ++i) {
        if (f.widget<QGroupBox>(groups[i])->isAncestorOf(widget))
            return i;
    }
    return -1;
}

// Where the widget lies on the window's layout, a scroll area taken as
// scrolled to its start (its scrolling is no move in the reading order).
QRect windowRect(const WindowFixture &f, QWidget *widget)
{
    for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(up);
        if (area && area->widget() && area->widget()->isAncestorOf(widget)) {
            const QPoint inContents = widget->mapTo(area->widget(), QPoint(0, 0));
            const QPoint viewport = area->viewport()->mapTo(f.window(), QPoint(0, 0));
            return QRect(viewport + inContents, widget->size());
        }
    }
    return QRect(widget->mapTo(f.window(), QPoint(0, 0)), widget->size());
}

// A stop of the Tab key: the control and where its focus showed (a scroll
// area may move it on).
struct Stop
{
    QWidget *widget = nullptr;
    QRect rect;
};

Stop stopHere(const WindowFixture &f)
{
    QWidget *widget = owner(QApplication::focusWidget());
    if (!widget)
        return {widget, QRect()};
    // Where it lies with every scroll area around it scrolled to its start:
    // the areas scroll as the focus moves, the reading order stays.
    QRect rect = windowRect(f, focusShown(widget));
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(parent))
            rect.translate(area->horizontalScrollBar()->value(),
                           area->verticalScrollBar()->value());
    }
    return {widget, rect};
}

// Every stop of the Tab key from `start` round to it again.
QList<Stop> tabStops(WindowFixture &f, QWidget *start)
{
    QList<Stop> stops;
    start->setFocus(Qt::TabFocusReason);
    stops << stopHere(f);
    for (int i = 0; i < 300; ++i) {
        press(f, Qt::Key_Tab);
        const Stop now = stopHere(f);
        if (!now.widget || now.widget == stops.first().widget)
            break;
        stops << now;
    }
    return stops;
}

QList<QWidget *> widgetsOf(const QList<Stop> &stops)
{
    QList<QWidget *> widgets;
    for (const Stop &stop : stops)
        widgets << stop.widget;
    return widgets;
}

QString names(const QList<QWidget *> &widgets)
{
    QStringList list;
    for (QWidget *widget : widgets)
        list << widget->objectName();
    return list.join(QLatin1String(" "));
}

} // namespace

class TstShortcuts : public QObject
{
    Q_OBJECT

private slots:
    void toolTipsNameKeys_data();
    void toolTipsNameKeys();
    void connectKey();
    void executeKeys_data();
    void executeKeys();
    void escapeCancels();
    void clearKey();
    void deadWhileTheirButtonIs();
    void tabOrder_data();
    void tabOrder();
};

void TstShortcuts::toolTipsNameKeys_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("execute") << "btnExecute" << QStringList {"Ctrl+Return", "F5"};
    QTest::newRow("cancel") << "btnCancel" << QStringList {"Esc"};
    QTest::newRow("clear") << "btnClearLog" << QStringList {"Ctrl+L"};
    QTest::newRow("connect") << "btnConnect" << QStringList {"F9"};
}

void TstShortcuts::toolTipsNameKeys()
{
    QFETCH(QString, button);
    QFETCH(QStringList, keys);
    WindowFixture f;
    const QString shown = restingToolTip(f.widget<QPushButton>(qPrintable(button)));
    for (const QString &key : qAsConst(keys))
        QVERIFY2(shown.contains(QStringLiteral("(") + key) || shown.contains(key + ")"),
                 qPrintable(shown));
}

void TstShortcuts::connectKey()
{
    WindowFixture f;
    f.widget<QSpinBox>("sbLocalCmd")->setValue(TestSupport::freeUdpPort());
    f.widget<QSpinBox>("sbLocalSnd")->setValue(TestSupport::freeUdpPort());
    auto *button = f.widget<QPushButton>("btnConnect");
    focus(f, "sbLocalCmd");
    press(f, Qt::Key_F9);
    QTRY_VERIFY(button->isChecked() && f.isReady());
    QCOMPARE(button->text(), QStringLiteral("Отключить"));
    press(f, Qt::Key_F9);
    QTRY_VERIFY(!button->isChecked());
    QCOMPARE(button->text(), QStringLiteral("Подключить"));
    QCOMPARE(f.boxes().count(), 0);
}

void TstShortcuts::executeKeys_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Ctrl+Return in the PIN field")
            << "dsbSendDevicePassword" << int(Qt::Key_Return) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Return in a registration field")
            << "leDeviceIP" << int(Qt::Key_Return) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Enter on the keypad")
            << "listEvents" << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier);
    QTest::newRow("F5 in the event list") << "listEvents" << int(Qt::Key_F5) << 0;
}

void TstShortcuts::executeKeys()
{
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    WindowFixture f;
    QVERIFY2(f.connectOneAddress(), qPrintable(f.errorText()));
    f.selectPage(VersionPage);
    const int sent = f.traceCount(true);
    focus(f, qPrintable(focused));
    press(f, key, Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(f.traceCount(true), sent + 1);
    QVERIFY(f.waitReady());
    QVERIFY2(f.boxes().count() == 0, qPrintable(f.boxes().texts().join(" | ")));
    QTRY_VERIFY(f.widget<QLabel>("lStatusCommand")->text().endsWith(QStringLiteral("выполнена")));
}

void TstShortcuts::escapeCancels()
{
    QUdpSocket silentPeer;
    QVERIFY(silentPeer.bind(QHostAddress(QHostAddress::LocalHost), 0));
    WindowFixture f;
    f.widget<QSpinBox>("sbLocalCmd")->setValue(TestSupport::freeUdpPort());
    f.widget<QSpinBox>("sbLocalSnd")->setValue(TestSupport::freeUdpPort());
    f.widget<QSpinBox>("sbServicePort")->setValue(TestSupport::freeUdpPort());
    f.widget<QRadioButton>("rbAddress")->setChecked(true);
    f.widget<QLineEdit>("leListenAddress")->setText(QStringLiteral("127.0.0.1"));
    f.widget<QSpinBox>("sbListenPort")->setValue(silentPeer.localPort());
    QTest::mouseClick(f.widget<QPushButton>("btnConnect"), Qt::LeftButton);
    QVERIFY(f.waitReady());
    f.selectPage(VersionPage);
    f.execute();
    QTRY_VERIFY(f.widget<QPushButton>("btnCancel")->isEnabled());

    focus(f, "stackedCmd");
    press(f, Qt::Key_Escape);
    QVERIFY(f.waitReady());
    QTRY_COMPARE(f.boxes().texts(),
                 QStringList {QStringLiteral("Выполнение команды прервано пользователем.")});
    QTRY_VERIFY(f.widget<QLabel>("lStatusCommand")->text().endsWith(QStringLiteral("отменена")));
}

void TstShortcuts::clearKey()
{
    WindowFixture f;
    QVERIFY2(f.connectAny(), qPrintable(f.errorText()));
    auto *list = f.widget<QListWidget>("listEvents");
    QTRY_VERIFY(list->count() > 0);
    f.sim().stop();
    QTest::qWait(100);
    focus(f, "leDeviceIP");
    press(f, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(list->count(), 0);
}

void TstShortcuts::deadWhileTheirButtonIs()
{
    WindowFixture f;
    auto *list = f.widget<QListWidget>("listEvents");
    focus(f, "listEvents");
    // Not connected: nothing to execute or cancel.
    press(f, Qt::Key_Return, Qt::ControlModifier);
    press(f, Qt::Key_F5);
    press(f, Qt::Key_Escape);
    QTest::qWait(100);
    QCOMPARE(f.boxes().count(), 0);
    QCOMPARE(list->count(), 0);

    // On the sound page the command bar is hidden: no "Функция не
    // реализована." either.
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    f.selectPage(5);
    focus(f, "cbInputShow");
    press(f, Qt::Key_F5);
    QTest::qWait(100);
    QCOMPARE(f.boxes().count(), 0);
}

void TstShortcuts::tabOrder_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("subPage");
    QTest::addColumn<bool>("connected");
    QTest::newRow("control") << 0 << -1 << false;
    QTest::newRow("control, connected") << 0 << -1 << true;
    QTest::newRow("network settings: device") << 1 << 0 << false;
    QTest::newRow("network settings: server") << 1 << 1 << false;
    QTest::newRow("network settings: modes") << 1 << 2 << false;
    QTest::newRow("MAC") << 2 << -1 << false;
    QTest::newRow("version") << 3 << -1 << true;
    QTest::newRow("firmware") << 4 << -1 << false;
    QTest::newRow("sound") << 5 << -1 << false;
}

void TstShortcuts::tabOrder()
{
    QFETCH(int, page);
    QFETCH(int, subPage);
    QFETCH(bool, connected);
    WindowFixture f;
    // The one-address mode has the most listening fields to reach.
    f.widget<QRadioButton>("rbAddress")->setChecked(true);
    if (connected)
        QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    f.selectPage(page);
    if (subPage >= 0)
        f.widget<QTabWidget>("tabWidget_11")->setCurrentIndex(subPage);
    focus(f, "btnConnect");
    // The first control of the window that takes the focus now.
    QWidget *start = connected ? f.widget<QWidget>("hsOutput") : f.widget<QWidget>("rbAddress");

    const QList<Stop> walk = tabStops(f, start);
    const QList<QWidget *> stops = widgetsOf(walk);
    QVERIFY2(stops.size() > 5, qPrintable(names(stops)));
    for (QWidget *stop : stops) {
        QVERIFY2(!qobject_cast<QScrollArea *>(stop), qPrintable(names(stops)));
        QVERIFY2(stop->isVisible() && stop->isEnabled(), qPrintable(stop->objectName()));
        QVERIFY2(section(f, stop) >= 0, qPrintable(stop->objectName()));
    }
    for (int i = 1; i < stops.size(); ++i) {
        QWidget *before = stops.at(i - 1);
        QWidget *after = stops.at(i);
        const QString step = QStringLiteral("%1 -> %2 in %3")
                                     .arg(before->objectName(), after->objectName(), names(stops));
        QVERIFY2(stops.indexOf(after) == i, qPrintable(QStringLiteral("twice: ") + step));
        const int from = section(f, before);
        const int to = section(f, after);
        QVERIFY2(to >= from, qPrintable(step));
        if (to != from)
            continue;
        // Within a group: on along the row, or down to a later row.
        const QRect a = walk.at(i - 1).rect;
        const QRect b = walk.at(i).rect;
        const bool sameRow = b.top() < a.bottom() && b.bottom() > a.top();
        if (sameRow)
            QVERIFY2(b.center().x() > a.center().x(), qPrintable(step));
        else
            QVERIFY2(b.top() >= a.center().y(), qPrintable(step));
    }
    // The controls that the operator sees and can use, reached all.
    for (const char *name : {"stackedCmd", "cbFirst", "btnClearLog", "listEvents", "leDeviceIP"})
        QVERIFY2(stops.contains(f.widget<QWidget>(name)), name);
    if (connected) {
        for (const char *name : {"btnExecute", "sbSendDeviceID", "dsbSendDevicePassword"})
            QVERIFY2(stops.contains(f.widget<QWidget>(name)), name);
    } else {
        for (const char *name : {"leListenAddress", "sbListenPort", "cbRouting", "sbLocalCmd"})
            QVERIFY2(stops.contains(f.widget<QWidget>(name)), name);
    }

    // Shift+Tab goes the same way back.
    QList<QWidget *> back;
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < stops.size(); ++i) {
        press(f, Qt::Key_Backtab, Qt::ShiftModifier);
        back.prepend(owner(QApplication::focusWidget()));
    }
    QCOMPARE(names(back), names(stops));
}

DORMIKON_WINDOW_TEST_MAIN(TstShortcuts)

#include "tst_shortcuts.moc"
