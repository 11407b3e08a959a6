// The tool tips that explain fields whose label leaves their meaning open,
// as the operator gets them: resting the mouse on the field.

#include "testsupport.h"
#include "windowtestutil.h"

#include <QHelpEvent>
#include <QTabWidget>
#include <QToolTip>

using TestSupport::child;
using TestSupport::newWindow;
using TestSupport::WindowPtr;

class TstFieldHints : public QObject
{
    Q_OBJECT

private slots:
    void hint_data();
    void hint();

private:
    // Made by the first row that runs and shared by the later ones, so each of them meets the page
    // the previous row left open.
    WindowPtr window;
};

void TstFieldHints::hint_data()
{
    // The field is the object name of a widget, and the words are fragments that must all occur in
    // its tip. The rest of the wording is free to change.
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("page"); // of stackedCmd, -1 for none
    QTest::addColumn<QStringList>("words");

    QTest::newRow("any door phone") << "rbListen" << -1 << QStringList {"любого домофона"};
    QTest::newRow("one address") << "rbAddress" << -1 << QStringList {"только с этого IP адреса"};
    QTest::newRow("one ID") << "rbID" << -1 << QStringList {"только домофона с этим ID"};
    QTest::newRow("unit's command port")
            << "sbListenPort" << -1 << QStringList {"Порт управления домофона"};
    QTest::newRow("routing") << "cbRouting" << -1 << QStringList {"маршрут"};
    QTest::newRow("workstation's command port")
            << "sbLocalCmd" << -1 << QStringList {"Порт команд этого компьютера"};
    QTest::newRow("workstation's sound port")
            << "sbLocalSnd" << -1 << QStringList {"Порт звука этого компьютера"};
    QTest::newRow("unit's sound port, sound page")
            << "sbServicePort" << 5 << QStringList {"Порт звука домофона"};
    QTest::newRow("unit's sound port, network settings")
            << "sbNetSet_DeviceSndPort" << 1 << QStringList {"Порт звука домофона"};
    for (const char *relay :
         {"sbControl_Relay1_Value", "sbControl_Relay2_Value", "sbControl_Relay3_Value"})
        QTest::newRow(relay) << relay << 0 << QStringList {"«включить временно»", "в секундах"};
}

void TstFieldHints::hint()
{
    QFETCH(QString, field);
    QFETCH(int, page);
    QFETCH(QStringList, words);

    if (!window)
        window = newWindow();
    // A field on a page that is not current is hidden and would fail the visibility check below,
    // so its page is opened first.
    if (page >= 0)
        child<QTabWidget>(window, "stackedCmd")->setCurrentIndex(page);
    auto *widget = window->findChild<QWidget *>(field);
    QVERIFY(widget);
    QVERIFY(widget->isVisible());

    // The mouse rests on the middle of the field (a spin box's own edit
    // there passes the request on to the box).
    const QPoint middle = widget->rect().center();
    // childAt gives the child under that point, or null where the field has none there, and then
    // the field itself takes the event.
    QWidget *under = widget->childAt(middle) ? widget->childAt(middle) : widget;
    // A help event carries the point twice: in the receiver's own coordinates, hence the mapping
    // from the field to its child, and in screen coordinates. Sending it directly avoids waiting
    // for the hover delay.
    QHelpEvent rest(QEvent::ToolTip, under->mapFrom(widget, middle), widget->mapToGlobal(middle));
    QApplication::sendEvent(under, &rest);
    QTRY_VERIFY(QToolTip::isVisible());
    // Read before hiding, because QToolTip::text() is empty when no tip is shown.
    const QString shown = QToolTip::text();
    QToolTip::hideText();
    for (const QString &word : qAsConst(words))
        QVERIFY2(shown.contains(word), qPrintable(shown));
}

int main(int argc, char *argv[])
{
    return TestSupport::runWithTemporarySettings<TstFieldHints>(argc, argv);
}

#include "tst_fieldhints.moc"
