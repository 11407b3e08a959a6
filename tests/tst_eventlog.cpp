// The event list: line formats, order, the destination shown before a
// registration, immediate drawing and clearing.

#include "appidentity.h"
#include "mainwindow.h"
#include "parts/eventlog.h"
#include "testsupport.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <memory>

using TestSupport::newWindow;
using TestSupport::WindowPtr;

namespace {

QListWidget *eventList(const WindowPtr &window)
{
    return window->findChild<QListWidget *>(QStringLiteral("listEvents"));
}

QStringList lines(const WindowPtr &window)
{
    QStringList result;
    QListWidget *list = eventList(window);
    for (int i = 0; i < list->count(); ++i)
        result.append(list->item(i)->text());
    return result;
}

// One address, so the destination is what the test sets.
void listenTo(const WindowPtr &window, const QString &address, int port)
{
    window->findChild<QRadioButton *>(QStringLiteral("rbAddress"))->click();
    window->findChild<QLineEdit *>(QStringLiteral("leListenAddress"))->setText(address);
    window->findChild<QSpinBox *>(QStringLiteral("sbListenPort"))->setValue(port);
}

enum class Routine { Event, Text, HexSent, HexReceived };

void write(const WindowPtr &window, Routine routine, const QByteArray &input)
{
    switch (routine) {
    case Routine::Event:
        window->eventLog()->logEvent(QString::fromUtf8(input));
        break;
    case Routine::Text:
        window->eventLog()->traceText(QString::fromUtf8(input));
        break;
    case Routine::HexSent:
        window->eventLog()->traceHex(true, input);
        break;
    case Routine::HexReceived:
        window->eventLog()->traceHex(false, input);
        break;
    }
}

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(Routine)

class TstEventLog : public QObject
{
    Q_OBJECT

private slots:
    void lineFormat_data();
    void lineFormat();
    void newestFirstIsReadPerLine();
    void placeholderDestinationBeforeRegistration_data();
    void placeholderDestinationBeforeRegistration();
    void lineDrawnWithoutEventLoop_data();
    void lineDrawnWithoutEventLoop();
    void clearingKeepsTracing();
    void longLinesStayWhole_data();
    void longLinesStayWhole();
};

void TstEventLog::lineFormat_data()
{
    QTest::addColumn<Routine>("routine");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");

    QTest::newRow("event") << Routine::Event << QByteArray("Маршрут добавлен")
                           << QStringLiteral("127.0.0.1") << 5757
                           << QStringLiteral("Маршрут добавлен");
    QTest::newRow("event with percent signs")
            << Routine::Event << QByteArray("%1 %2 100%") << QStringLiteral("127.0.0.1") << 5757
            << QStringLiteral("%1 %2 100%");
    QTest::newRow("text") << Routine::Text << QByteArray("Таймаут") << QStringLiteral("127.0.0.1")
                          << 5757 << QStringLiteral("<127.0.0.1:5757> -> Таймаут");
    QTest::newRow("text with percent signs")
            << Routine::Text << QByteArray("%4%1") << QStringLiteral("127.0.0.3") << 1
            << QStringLiteral("<127.0.0.3:1> -> %4%1");
    QTest::newRow("hex sent") << Routine::HexSent << QByteArray::fromHex("010305")
                              << QStringLiteral("127.0.0.1") << 5757
                              << QStringLiteral("<127.0.0.1:5757> <- 0x010305");
    QTest::newRow("hex received") << Routine::HexReceived << QByteArray::fromHex("010305")
                                  << QStringLiteral("127.0.0.1") << 5757
                                  << QStringLiteral("<127.0.0.1:5757> -> 0x010305");
    QTest::newRow("hex upper case") << Routine::HexReceived << QByteArray::fromHex("00abcdef7f80ff")
                                    << QStringLiteral("127.0.0.2") << 65534
                                    << QStringLiteral("<127.0.0.2:65534> -> 0x00ABCDEF7F80FF");
    QTest::newRow("empty sent") << Routine::HexSent << QByteArray() << QStringLiteral("127.0.0.1")
                                << 5757 << QStringLiteral("<127.0.0.1:5757> <- 0x");
    QTest::newRow("empty received")
            << Routine::HexReceived << QByteArray() << QStringLiteral("127.0.0.1") << 0
            << QStringLiteral("<127.0.0.1:0> -> 0x");
}

void TstEventLog::lineFormat()
{
    QFETCH(Routine, routine);
    QFETCH(QByteArray, input);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, expected);

    WindowPtr window = newWindow();
    listenTo(window, address, port);
    eventList(window)->clear();

    const QTime before = QTime::currentTime();
    write(window, routine, input);
    const QTime after = QTime::currentTime();

    QCOMPARE(eventList(window)->count(), 1);
    const QString line = eventList(window)->item(0)->text();
    const QRegularExpression shape(QStringLiteral(R"(^\[(\d\d:\d\d:\d\d\.\d\d\d)\] (.*)$)"),
                                   QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = shape.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QCOMPARE(match.captured(2), expected);

    const QTime stamp = QTime::fromString(match.captured(1), QStringLiteral("hh:mm:ss.zzz"));
    QVERIFY(stamp.isValid());
    if (after >= before) // not across midnight
        QVERIFY2(stamp >= before.addMSecs(-1) && stamp <= after.addMSecs(1), qPrintable(line));
}

void TstEventLog::newestFirstIsReadPerLine()
{
    WindowPtr window = newWindow();
    listenTo(window, QStringLiteral("127.0.0.1"), 5757);
    eventList(window)->clear();
    auto *first = window->findChild<QCheckBox *>(QStringLiteral("cbFirst"));
    QVERIFY(first->isChecked());

    window->eventLog()->logEvent(QStringLiteral("a"));
    window->eventLog()->logEvent(QStringLiteral("b"));
    QTest::mouseClick(first, Qt::LeftButton);
    QVERIFY(!first->isChecked());
    window->eventLog()->logEvent(QStringLiteral("c"));
    window->eventLog()->traceHex(true, QByteArray::fromHex("01"));
    QTest::mouseClick(first, Qt::LeftButton);
    QVERIFY(first->isChecked());
    window->eventLog()->traceText(QStringLiteral("e"));

    QStringList texts = lines(window);
    for (QString &text : texts)
        text = text.mid(text.indexOf(QLatin1Char(']')) + 2);
    QCOMPARE(texts,
             (QStringList {QStringLiteral("<127.0.0.1:5757> -> e"), QStringLiteral("b"),
                           QStringLiteral("a"), QStringLiteral("c"),
                           QStringLiteral("<127.0.0.1:5757> <- 0x01")}));
}

void TstEventLog::placeholderDestinationBeforeRegistration_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("any door phone") << QStringLiteral("rbListen");
    QTest::newRow("one ID") << QStringLiteral("rbID");
}

void TstEventLog::placeholderDestinationBeforeRegistration()
{
    QFETCH(QString, mode);
    WindowPtr window = newWindow();
    window->findChild<QRadioButton *>(mode)->click();
    eventList(window)->clear();

    window->eventLog()->traceHex(true, QByteArray::fromHex("0102"));
    window->eventLog()->traceText(QStringLiteral("Нет ответа"));
    const QStringList texts = lines(window);
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts.at(1).endsWith(QStringLiteral("] <?:0> <- 0x0102")), qPrintable(texts.at(1)));
    QVERIFY2(texts.at(0).endsWith(QStringLiteral("] <?:0> -> Нет ответа")),
             qPrintable(texts.at(0)));
}

void TstEventLog::lineDrawnWithoutEventLoop_data()
{
    QTest::addColumn<bool>("newestFirst");
    QTest::newRow("newest first") << true;
    QTest::newRow("oldest first") << false;
}

void TstEventLog::lineDrawnWithoutEventLoop()
{
    QFETCH(bool, newestFirst);
    WindowPtr window = newWindow();
    window->findChild<QCheckBox *>(QStringLiteral("cbFirst"))->setChecked(newestFirst);
    QListWidget *list = eventList(window);
    list->clear();
    for (int i = 0; i < 3; ++i)
        window->eventLog()->logEvent(QStringLiteral("before %1").arg(i));
    QTest::qWait(50);

    PaintCounter counter;
    list->viewport()->installEventFilter(&counter);
    // No pass through the event loop between the call and the checks.
    window->eventLog()->traceHex(false, QByteArray::fromHex("cafe"));
    QVERIFY(counter.paints > 0);
    QListWidgetItem *item = list->item(newestFirst ? 0 : list->count() - 1);
    QVERIFY(item->text().endsWith(QStringLiteral("0xCAFE")));
    QVERIFY(!list->visualItemRect(item).isEmpty());
    QVERIFY(list->viewport()->rect().intersects(list->visualItemRect(item)));
    list->viewport()->removeEventFilter(&counter);
}

void TstEventLog::clearingKeepsTracing()
{
    WindowPtr window = newWindow();
    listenTo(window, QStringLiteral("127.0.0.1"), 5757);
    for (int i = 0; i < 5; ++i)
        window->eventLog()->traceHex(true, QByteArray(1, char(i)));
    QCOMPARE(eventList(window)->count(), 5);

    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnClearLog")),
                      Qt::LeftButton);
    QCOMPARE(eventList(window)->count(), 0);

    window->eventLog()->traceHex(false, QByteArray::fromHex("7f"));
    QCOMPARE(eventList(window)->count(), 1);
    QVERIFY(eventList(window)->item(0)->text().endsWith(
            QStringLiteral("<127.0.0.1:5757> -> 0x7F")));
}

void TstEventLog::longLinesStayWhole_data()
{
    QTest::addColumn<bool>("newestFirst");
    QTest::newRow("newest first") << true;
    QTest::newRow("oldest first") << false;
}

// Every line, short or long, before or after the widest one, gets room for
// its whole text.
void TstEventLog::longLinesStayWhole()
{
    QFETCH(bool, newestFirst);
    WindowPtr window = newWindow();
    listenTo(window, QStringLiteral("127.0.0.1"), 5757);
    window->findChild<QCheckBox *>(QStringLiteral("cbFirst"))->setChecked(newestFirst);
    QListWidget *list = eventList(window);
    list->clear();

    window->eventLog()->logEvent(QStringLiteral("short"));
    window->eventLog()->traceHex(true, QByteArray(300, char(0xAB)));
    window->eventLog()->logEvent(QStringLiteral("short again"));
    window->eventLog()->traceHex(false, QByteArray(40, char(0x01)));

    const QFontMetrics metrics(list->font());
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        const int needed = metrics.horizontalAdvance(item->text());
        QVERIFY2(list->visualItemRect(item).width() >= needed,
                 qPrintable(QStringLiteral("line %1 gets %2 of %3 pixels")
                                    .arg(i)
                                    .arg(list->visualItemRect(item).width())
                                    .arg(needed)));
    }
    QVERIFY(list->horizontalScrollBar()->maximum() > 0);
}

int main(int argc, char *argv[])
{
    return TestSupport::runWithTemporarySettings<TstEventLog>(argc, argv);
}

#include "tst_eventlog.moc"
