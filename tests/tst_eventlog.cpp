// The event list: line formats, order, the destination shown before a
// registration, drawing with the next paint, clearing, the bound on the lines
// held with the log file that keeps them all, failure colour (of traced
// failures and refused host routes alike), copying and saving, hiding
// registration lines, and where the view stays.

#include "appidentity.h"
#include "mainwindow.h"
#include "parts/eventlog.h"
#include "parts/hostroutes.h"
#include "testsupport.h"
#include "windowtestutil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <memory>

using TestSupport::newWindow;
using TestSupport::WindowPtr;

namespace {

// Looks the list up by object name on each call. findChild gives null when no such child exists,
// and callers use the result unchecked, so the name here has to match the window's own.
QListWidget *eventList(const WindowPtr &window)
{
    return window->findChild<QListWidget *>(QStringLiteral("listEvents"));
}

// The list takes new lines with the next pass through the event loop.
bool waitCount(const WindowPtr &window, int count)
{
    // Waits for exactly this count, for up to five seconds by default, and returns whether it
    // came. A list that already holds other lines makes it fail, which is why many tests clear the
    // list first.
    return QTest::qWaitFor([&] { return eventList(window)->count() == count; });
}

// Texts in row order, top to bottom. Whether index 0 is the newest or the oldest line depends on
// where "cbFirst" placed each one.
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
    // A click rather than setChecked, so that handlers of clicked run as they do for a user.
    window->findChild<QRadioButton *>(QStringLiteral("rbAddress"))->click();
    window->findChild<QLineEdit *>(QStringLiteral("leListenAddress"))->setText(address);
    // setValue clamps to the spin box's range, so a port outside it would silently give another
    // destination. The rows of lineFormat rely on 0, 1 and 65534 being inside.
    window->findChild<QSpinBox *>(QStringLiteral("sbListenPort"))->setValue(port);
}

// Names the EventLog call a data row exercises, so that one test body can serve all of them
// through write().
enum class Routine { Event, Text, HexSent, HexReceived };

// One QByteArray column feeds all four calls: event and text input is decoded from UTF-8, hex
// input is passed on as raw bytes. The flag of traceHex gives the direction, true for sent ("<-")
// and false for received ("->").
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
    // Returning false lets the event go on to the watched widget, so counting does not stop the
    // painting it counts.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Rows for each placement of new lines ("Сначала новые события").
void placementRows()
{
    // The column name has to match the QFETCH in each test that takes its rows from here.
    QTest::addColumn<bool>("newestFirst");
    QTest::newRow("newest first") << true;
    QTest::newRow("oldest first") << false;
}

} // namespace

// Lets QVariant carry the enum, which addColumn and QFETCH need. It stands outside the unnamed
// namespace because the macro specialises a Qt template and has to be used at global scope.
Q_DECLARE_METATYPE(Routine)

class TstEventLog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here. A slot ending in _data is not a
    // test itself: it fills the table for the slot of the same name, which then runs once for each
    // row.
    void lineFormat_data();
    void lineFormat();
    void newestFirstIsReadPerLine();
    void placeholderDestinationBeforeRegistration_data();
    void placeholderDestinationBeforeRegistration();
    void lineDrawnWithNextPaint_data();
    void lineDrawnWithNextPaint();
    void clearingKeepsTracing();
    void longLinesStayWhole_data();
    void longLinesStayWhole();
    void boundedWithEveryLineInTheFile_data();
    void boundedWithEveryLineInTheFile();
    void failuresInTheirOwnColour_data();
    void failuresInTheirOwnColour();
    void copySelectedLines();
    void saveWithDates();
    void showRegistrations();
    void viewFollowsOrStays_data();
    void viewFollowsOrStays();
    void logFileFailureToldOnce_data();
    void logFileFailureToldOnce();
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
    // Percent signs have to come out unchanged. If the text were put into a pattern and a later
    // arg() ran over the result, "%1" would be taken for a place to fill.
    QTest::newRow("event with percent signs")
            << Routine::Event << QByteArray("%1 %2 100%") << QStringLiteral("127.0.0.1") << 5757
            << QStringLiteral("%1 %2 100%");
    QTest::newRow("text") << Routine::Text << QByteArray("Таймаут") << QStringLiteral("127.0.0.1")
                          << 5757 << QStringLiteral("<127.0.0.1:5757> -> Таймаут");
    // "%4%1" holds two possible place markers, so this row also catches a text that is filled in
    // before the address and port are.
    QTest::newRow("text with percent signs")
            << Routine::Text << QByteArray("%4%1") << QStringLiteral("127.0.0.3") << 1
            << QStringLiteral("<127.0.0.3:1> -> %4%1");
    // Three bytes, 01 03 05, become six digits: each byte keeps its leading zero.
    QTest::newRow("hex sent") << Routine::HexSent << QByteArray::fromHex("010305")
                              << QStringLiteral("127.0.0.1") << 5757
                              << QStringLiteral("<127.0.0.1:5757> <- 0x010305");
    QTest::newRow("hex received") << Routine::HexReceived << QByteArray::fromHex("010305")
                                  << QStringLiteral("127.0.0.1") << 5757
                                  << QStringLiteral("<127.0.0.1:5757> -> 0x010305");
    // Covers the digits A to F, a leading zero byte, and bytes from 0x80 up, which are negative
    // where char is signed.
    QTest::newRow("hex upper case") << Routine::HexReceived << QByteArray::fromHex("00abcdef7f80ff")
                                    << QStringLiteral("127.0.0.2") << 65534
                                    << QStringLiteral("<127.0.0.2:65534> -> 0x00ABCDEF7F80FF");
    // Empty data still makes a line, with the bare "0x" after the arrow.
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
    // Cleared after the destination is set, so that lines already in the list are not counted by
    // the wait below.
    eventList(window)->clear();

    // The two clock readings bracket the call. The stamp has to fall between them, so it is the
    // time of writing and not the later time when the list takes the line.
    const QTime before = QTime::currentTime();
    write(window, routine, input);
    const QTime after = QTime::currentTime();

    QVERIFY(waitCount(window, 1));
    const QString line = eventList(window)->item(0)->text();
    // Group 1 is the time with milliseconds, group 2 everything after the bracket and one space.
    // With the dot matching line breaks too, a text that holds one would still land whole in group
    // 2.
    const QRegularExpression shape(QStringLiteral(R"(^\[(\d\d:\d\d:\d\d\.\d\d\d)\] (.*)$)"),
                                   QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = shape.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QCOMPARE(match.captured(2), expected);

    const QTime stamp = QTime::fromString(match.captured(1), QStringLiteral("hh:mm:ss.zzz"));
    QVERIFY(stamp.isValid());
    // One millisecond of slack at each end: for readings of 12:00:00.100 and 12:00:00.102, stamps
    // from .099 to .103 pass.
    if (after >= before) // not across midnight
        QVERIFY2(stamp >= before.addMSecs(-1) && stamp <= after.addMSecs(1), qPrintable(line));
}

// The place of a line is settled when it is written, not when the list takes it. Step by step: a,
// then b above it; with the box off, c and the sent line go below; with the box on again, e goes
// on top. That gives e, b, a, c, 01.
void TstEventLog::newestFirstIsReadPerLine()
{
    WindowPtr window = newWindow();
    listenTo(window, QStringLiteral("127.0.0.1"), 5757);
    eventList(window)->clear();
    auto *first = window->findChild<QCheckBox *>(QStringLiteral("cbFirst"));
    // The clicks below only toggle the box, so the expected order holds only if it starts checked.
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

    QVERIFY(waitCount(window, 5));
    QStringList texts = lines(window);
    // Cuts the time stamp: the text starts two characters after the first "]", past the bracket
    // and the space.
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

// In both modes no single peer is known yet, so the destination reads "<?:0>" for sent and
// received lines alike.
void TstEventLog::placeholderDestinationBeforeRegistration()
{
    QFETCH(QString, mode);
    WindowPtr window = newWindow();
    window->findChild<QRadioButton *>(mode)->click();
    eventList(window)->clear();

    window->eventLog()->traceHex(true, QByteArray::fromHex("0102"));
    window->eventLog()->traceText(QStringLiteral("Нет ответа"));
    QVERIFY(waitCount(window, 2));
    const QStringList texts = lines(window);
    QCOMPARE(texts.size(), 2);
    // The box for newest first is left as the window sets it, so the line written first is
    // expected at row 1 and the second one at row 0.
    QVERIFY2(texts.at(1).endsWith(QStringLiteral("] <?:0> <- 0x0102")), qPrintable(texts.at(1)));
    QVERIFY2(texts.at(0).endsWith(QStringLiteral("] <?:0> -> Нет ответа")),
             qPrintable(texts.at(0)));
}

void TstEventLog::lineDrawnWithNextPaint_data()
{
    placementRows();
}

// A line is not drawn by the call that writes it but by the window's next
// paint, and then it is in view.
void TstEventLog::lineDrawnWithNextPaint()
{
    QFETCH(bool, newestFirst);
    WindowPtr window = newWindow();
    window->findChild<QCheckBox *>(QStringLiteral("cbFirst"))->setChecked(newestFirst);
    QListWidget *list = eventList(window);
    list->clear();
    for (int i = 0; i < 3; ++i)
        window->eventLog()->logEvent(QStringLiteral("before %1").arg(i));
    QVERIFY(waitCount(window, 3));
    // Gives paints still due for the first three lines time to finish, so that the counter starts
    // with none outstanding.
    QTest::qWait(50);

    PaintCounter counter;
    list->viewport()->installEventFilter(&counter);
    window->eventLog()->traceHex(false, QByteArray::fromHex("cafe"));
    // No event loop has run since the call, so a paint counted here could only come from traceHex
    // drawing at once.
    QCOMPARE(counter.paints, 0);
    QTRY_VERIFY(counter.paints > 0);
    // By the time a paint is seen the list already holds the fourth line, so that paint did not
    // show an outdated list.
    QCOMPARE(list->count(), 4);
    QListWidgetItem *item = list->item(newestFirst ? 0 : list->count() - 1);
    QVERIFY(item->text().endsWith(QStringLiteral("0xCAFE")));
    QVERIFY(!list->visualItemRect(item).isEmpty());
    // With the oldest first the new line is the last row, so this also needs the view to have
    // followed it down.
    QVERIFY(list->viewport()->rect().intersects(list->visualItemRect(item)));
    list->viewport()->removeEventFilter(&counter);
}

void TstEventLog::clearingKeepsTracing()
{
    WindowPtr window = newWindow();
    listenTo(window, QStringLiteral("127.0.0.1"), 5757);
    // The list is not cleared first: the wait for exactly five lines also needs a new window to
    // start with an empty list.
    for (int i = 0; i < 5; ++i)
        window->eventLog()->traceHex(true, QByteArray(1, char(i)));
    QVERIFY(waitCount(window, 5));

    // Lines written just before the click go with the rest.
    window->eventLog()->traceHex(true, QByteArray(1, char(5)));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnClearLog")),
                      Qt::LeftButton);
    QCOMPARE(eventList(window)->count(), 0);
    // A count of zero right after the click could just mean that the sixth line was still waiting
    // to be taken in. After 50 ms of event loop it would have turned up if clearing had missed it.
    QTest::qWait(50);
    QCOMPARE(eventList(window)->count(), 0);

    window->eventLog()->traceHex(false, QByteArray::fromHex("7f"));
    QVERIFY(waitCount(window, 1));
    QVERIFY(eventList(window)->item(0)->text().endsWith(
            QStringLiteral("<127.0.0.1:5757> -> 0x7F")));
}

void TstEventLog::longLinesStayWhole_data()
{
    placementRows();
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
    // 300 bytes make 600 digits, by far the widest line. It stands between shorter ones, so there
    // are rows added both before and after the width grew.
    window->eventLog()->traceHex(true, QByteArray(300, char(0xAB)));
    window->eventLog()->logEvent(QStringLiteral("short again"));
    window->eventLog()->traceHex(false, QByteArray(40, char(0x01)));
    QVERIFY(waitCount(window, 4));

    const QFontMetrics metrics(list->font());
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        // Measured with the list's own font. The row may be wider because of its margins, hence
        // "at least" in the check below.
        const int needed = metrics.horizontalAdvance(item->text());
        QVERIFY2(list->visualItemRect(item).width() >= needed,
                 qPrintable(QStringLiteral("line %1 gets %2 of %3 pixels")
                                    .arg(i)
                                    .arg(list->visualItemRect(item).width())
                                    .arg(needed)));
    }
    // Shows that the widest line really exceeds the view and can be reached by scrolling;
    // otherwise the widths above would prove little.
    QVERIFY(list->horizontalScrollBar()->maximum() > 0);
}

void TstEventLog::boundedWithEveryLineInTheFile_data()
{
    placementRows();
}

// More lines than the list holds: the oldest leave it, the newest stay, and
// the log file in the data folder has every one of them with its date.
void TstEventLog::boundedWithEveryLineInTheFile()
{
    QFETCH(bool, newestFirst);
    WindowPtr window = newWindow();
    window->findChild<QCheckBox *>(QStringLiteral("cbFirst"))->setChecked(newestFirst);
    QListWidget *list = eventList(window);
    list->clear();
    const QString logPath = window->eventLog()->logFilePath();
    QVERIFY2(logPath.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)),
             qPrintable(logPath));
    // Starts the file afresh. The line count and the numbering checked below both assume that it
    // holds this test's lines only.
    QFile::remove(logPath);

    const int capacity = window->eventLog()->capacity();
    const int total = capacity + capacity / 4;
    for (int i = 0; i < total; ++i) {
        window->eventLog()->logEvent(QStringLiteral("line %1").arg(i));
        // Running the event loop every 1000 lines makes the list take them in several batches, so
        // lines are dropped between batches as well as within one.
        if (i % 1000 == 0)
            QApplication::processEvents();
    }
    const QString newest = QStringLiteral("] line %1").arg(total - 1);
    // The count alone is not enough: it reaches the capacity while later lines may still be
    // waiting. Testing it first also keeps item() from being asked for a row that does not exist
    // yet.
    QTRY_VERIFY(list->count() == capacity
                && list->item(newestFirst ? 0 : capacity - 1)->text().endsWith(newest));
    QCOMPARE(list->count(), capacity);
    // The log's own count has to agree with the list widget's, so that dropped lines are not kept
    // elsewhere in it.
    QCOMPARE(window->eventLog()->heldLines(), capacity);
    QStringList texts = lines(window);
    // Turned round so that the checks below can take the oldest line as first for either
    // placement.
    if (newestFirst)
        std::reverse(texts.begin(), texts.end());
    QVERIFY2(texts.first().endsWith(QStringLiteral("] line %1").arg(total - capacity)),
             qPrintable(texts.first()));
    QVERIFY2(texts.last().endsWith(QStringLiteral("] line %1").arg(total - 1)),
             qPrintable(texts.last()));

    // The file is written with the list's batches.
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    // The file ends with a line break, which would otherwise add an empty last entry and spoil the
    // count.
    const QStringList fileLines =
            QString::fromUtf8(logFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(fileLines.size(), total);
    const QRegularExpression dated(
            QStringLiteral(R"(^(\d{4}-\d\d-\d\d) \[\d\d:\d\d:\d\d\.\d{3}\] line (\d+)$)"));
    // A sample, rows 0, 997, 1994 and so on. The file is in the order of writing whatever the
    // list's placement, so row i has to carry number i.
    for (int i = 0; i < total; i += 997) {
        const QRegularExpressionMatch match = dated.match(fileLines.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(fileLines.at(i)));
        QCOMPARE(match.captured(2).toInt(), i);
        QVERIFY(QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd")).isValid());
    }
}

void TstEventLog::failuresInTheirOwnColour_data()
{
    QTest::addColumn<bool>("hostRoute"); // the failure is a refused host route, else a trace line
    QTest::newRow("traced failure") << false;
    QTest::newRow("refused host route") << true;
}

// A failure line is painted in a colour that no other line has, whichever
// part wrote it.
void TstEventLog::failuresInTheirOwnColour()
{
    QFETCH(bool, hostRoute);
    WindowPtr window = newWindow();
    listenTo(window, QStringLiteral("127.0.0.1"), 5757);
    QListWidget *list = eventList(window);
    list->clear();
    window->eventLog()->traceHex(true, QByteArray::fromHex("0102030405060708"));
    QString failureText;
    if (hostRoute) {
        // The broadcast address is refused for every local address before
        // any request reaches the kernel: the routing table stays as it is.
        QCheckBox routing;
        // Declared before HostRoutes, which is given a pointer to it, so that it is destroyed
        // after it.
        routing.setChecked(true);
        HostRoutes routes(&routing, window->eventLog(), nullptr);
        routes.add(QStringLiteral("255.255.255.255"));
        failureText = QStringLiteral("route add -host 255.255.255.255 gw ");
    } else {
        window->eventLog()->traceText(QStringLiteral("Таймаут ожидания ответа"));
        failureText = QStringLiteral("Таймаут");
    }
    // Begins with the same words as a refused route but succeeded, so the colour cannot be chosen
    // from the start of the text alone.
    window->eventLog()->logEvent(QStringLiteral("route add -host 127.0.0.1 gw 127.0.0.1 - OK"));
    window->eventLog()->traceHex(false, QByteArray::fromHex("0102030405060708"));
    window->eventLog()->flush();
    // Three lines here are not failures: the sent one, the "OK" one and the received one. What is
    // left are failures, of which a refused route may write several, or none when there is no
    // local address to try.
    const int failures = list->count() - 3;
    if (failures == 0)
        QSKIP("no usable local IPv4 address here: no host route is tried");
    QVERIFY(failures >= 1);
    // A selected row is painted in the selection colours, which would upset the pixel count.
    list->clearSelection();
    QTest::qWait(50);

    const QImage image = list->viewport()->grab().toImage();
    // Red text: a red channel well above the others.
    const auto redPixels = [&](int row) {
        // Clipped to the picture, so pixelColor is not asked for a point outside it. A row out of
        // view gives an empty rectangle and a count of 0.
        const QRect rect = list->visualItemRect(list->item(row)) & image.rect();
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The red value has to pass 120 and exceed twice the green and twice the blue by
                // more than 40. A colour of 200, 0, 0 counts; grey at 200, 200, 200 does not,
                // since 200 is below 440, and neither does black.
                if (c.red() > 120 && c.red() > 2 * c.green() + 40 && c.red() > 2 * c.blue() + 40)
                    ++count;
            }
        }
        return count;
    };
    // Newest first: the failures are below the received and the OK lines.
    for (int row = 0; row < list->count(); ++row) {
        // More than 20 red pixels are asked of a failure, so that stray edge pixels do not pass
        // for red text, while other rows may have none at all.
        const bool failure = list->item(row)->text().contains(failureText);
        if (failure)
            QVERIFY2(redPixels(row) > 20, qPrintable(QString::number(redPixels(row))));
        else
            QCOMPARE(redPixels(row), 0);
    }
}

// Several selected lines go to the clipboard together, top to bottom, with
// the usual key and from the context menu.
void TstEventLog::copySelectedLines()
{
    WindowPtr window = newWindow();
    // Writes and reads back a probe, because some platforms accept text without keeping it; the
    // comparisons below would then fail for a reason outside the list.
    QApplication::clipboard()->setText(QStringLiteral("probe"));
    if (QApplication::clipboard()->text() != QStringLiteral("probe"))
        QSKIP("this platform has no clipboard");
    QListWidget *list = eventList(window);
    list->clear();
    for (int i = 0; i < 6; ++i)
        window->eventLog()->logEvent(QStringLiteral("line %1").arg(i));
    QVERIFY(waitCount(window, 6));

    // Rows 1 to 3 with a click and a shift-click, row 5 with a control-click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      list->visualItemRect(list->item(3)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->item(5)).center());
    // Read from the rows themselves, so the expected text includes the time stamps and does not
    // depend on the placement of new lines. Row 4 is left out, which shows that a gap in the
    // selection is respected.
    const QStringList expected {list->item(1)->text(), list->item(2)->text(), list->item(3)->text(),
                                list->item(5)->text()};
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), expected.join(QLatin1Char('\n')));

    // Emptied so that the second comparison cannot pass on what the key press left there.
    QApplication::clipboard()->clear();
    QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction *copy = nullptr;
    // With this policy Qt builds the context menu from the widget's actions, so triggering the
    // action does what choosing the menu entry does, without opening a menu.
    for (QAction *action : list->actions()) {
        if (action->text() == QStringLiteral("Копировать"))
            copy = action;
    }
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), expected.join(QLatin1Char('\n')));
}

// "Сохранить в файл…" (the usual key) writes the list as shown, top to
// bottom, each line after its date.
void TstEventLog::saveWithDates()
{
    WindowPtr window = newWindow();
    listenTo(window, QStringLiteral("127.0.0.1"), 5757);
    QListWidget *list = eventList(window);
    list->clear();
    window->eventLog()->logEvent(QStringLiteral("первая"));
    window->eventLog()->traceHex(true, QByteArray::fromHex("01"));
    // The date is passed beside the finished text, and it is not today's. The saved line has to
    // carry this date, which shows that dates are kept per line and not taken when saving.
    window->eventLog()->addRegistration(
            QStringLiteral("[23:59:59.999] <127.0.0.1:4000> Регистрация"),
            QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)));
    QVERIFY(waitCount(window, 3));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.txt"));
    bool dialogSeen = false;
    // The dialog runs its own event loop inside the key click below, so nothing after that click
    // runs until it closes. The timer fires within that loop and answers the dialog.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        // Ticks before the dialog is up find nothing and return; ticks after it has been answered
        // stop at the flag.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialogSeen)
            return;
        dialogSeen = true;
        // The object name of the file name field in Qt's own dialog. A native dialog of the
        // platform has no such child.
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // QVERIFY returns from the lambda only; the test function itself goes on.
        QVERIFY(edit);
        edit->setText(path);
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(dialogSeen);

    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QStringList savedLines =
            QString::fromUtf8(saved.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QCOMPARE(savedLines.size(), 3);
    // The newest line is at the top, so the registration added last is first in the file: its
    // date, a space, then the text exactly as the list shows it.
    QCOMPARE(savedLines.at(0), QStringLiteral("2024-02-29 ") + list->item(0)->text());
    QVERIFY2(savedLines.at(1).endsWith(QStringLiteral("] <127.0.0.1:5757> <- 0x01")),
             qPrintable(savedLines.at(1)));
    QVERIFY2(savedLines.at(2).endsWith(QStringLiteral("] первая")), qPrintable(savedLines.at(2)));
    // Written just now (or at midnight, yesterday).
    for (int i = 1; i < 3; ++i)
        QVERIFY2(savedLines.at(i).startsWith(today + QLatin1Char(' '))
                         || savedLines.at(i).startsWith(QDate::currentDate().addDays(-1).toString(
                                 QStringLiteral("yyyy-MM-dd "))),
                 qPrintable(savedLines.at(i)));
}

// Unchecking "Регистрации" takes the registration lines out of the list;
// checking it puts them back where they were, with those that came meanwhile.
void TstEventLog::showRegistrations()
{
    WindowPtr window = newWindow();
    QListWidget *list = eventList(window);
    auto *first = window->findChild<QCheckBox *>(QStringLiteral("cbFirst"));
    auto *show = window->findChild<QCheckBox *>(QStringLiteral("cbShowRegistrations"));
    QVERIFY(show);
    QVERIFY(show->isChecked());
    QCOMPARE(show->text(), QStringLiteral("Регистрации"));
    // On the row below "Сначала новые события", at its left.
    QCOMPARE(show->parentWidget(), first->parentWidget()->parentWidget());
    QVERIFY(show->geometry().top() >= first->parentWidget()->geometry().bottom());
    QVERIFY(show->width() >= show->sizeHint().width());
    list->clear();

    const auto registration = [&](const QString &name) {
        window->eventLog()->addRegistration(
                QStringLiteral("[00:00:00.000] <%1:4000> Регистрация").arg(name));
    };
    // Order built here: r1, then e1 above it; with newest first off, r2 and e2 go below. The list
    // reads e1, r1, r2, e2, mixing both placements so that restoring cannot rely on either one.
    registration(QStringLiteral("r1"));
    window->eventLog()->logEvent(QStringLiteral("e1"));
    first->setChecked(false);
    registration(QStringLiteral("r2"));
    window->eventLog()->logEvent(QStringLiteral("e2"));
    QVERIFY(waitCount(window, 4));
    const QStringList all = lines(window);

    QTest::mouseClick(show, Qt::LeftButton);
    QVERIFY(!show->isChecked());
    // Two of the four are registrations, which leaves e1 and e2 in their old order.
    QVERIFY(waitCount(window, 2));
    QStringList texts = lines(window);
    QVERIFY2(texts.at(0).endsWith(QStringLiteral("] e1"))
                     && texts.at(1).endsWith(QStringLiteral("] e2")),
             qPrintable(texts.join(QLatin1Char('|'))));

    // Hidden ones keep coming.
    registration(QStringLiteral("r3"));
    window->eventLog()->logEvent(QStringLiteral("e3"));
    // Three, not four: r3 is taken in but not shown while the box is off.
    QVERIFY(waitCount(window, 3));

    QTest::mouseClick(show, Qt::LeftButton);
    QVERIFY(waitCount(window, 6));
    texts = lines(window);
    // The first four rows have to match the earlier list exactly, stamps included; r3 and e3
    // follow in the order they were written.
    QCOMPARE(texts.mid(0, 4), all);
    QVERIFY(texts.at(4).contains(QStringLiteral("<r3:4000> Регистрация")));
    QVERIFY(texts.at(5).endsWith(QStringLiteral("] e3")));
}

void TstEventLog::viewFollowsOrStays_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("filling") << false;
    QTest::newRow("full, the oldest leaving") << true;
}

// Oldest first: at the bottom the view follows new lines; scrolled up, the
// line at the top of the view stays there, also while the oldest lines leave.
void TstEventLog::viewFollowsOrStays()
{
    QFETCH(bool, full);
    WindowPtr window = newWindow();
    QListWidget *list = eventList(window);
    window->findChild<QCheckBox *>(QStringLiteral("cbFirst"))->setChecked(false);
    list->clear();
    // When full, each further line pushes out the oldest, so the count stands still while the rows
    // move up. With 300 lines the list just grows.
    const int start = full ? window->eventLog()->capacity() : 300;
    for (int i = 0; i < start; ++i)
        window->eventLog()->logEvent(QStringLiteral("line %1").arg(i));
    QVERIFY(waitCount(window, start));
    QScrollBar *bar = list->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // At the bottom: the newest line comes into view.
    for (int i = 0; i < 50; ++i)
        window->eventLog()->logEvent(QStringLiteral("more %1").arg(i));
    // Waits for the text of the last row, since the count does not change once the list is full.
    QTRY_VERIFY(list->item(list->count() - 1)->text().endsWith(QStringLiteral("more 49")));
    QTest::qWait(50);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(list->viewport()->rect().intersects(
            list->visualItemRect(list->item(list->count() - 1))));

    // Reading above: the line at the top stays at the top.
    bar->setValue(bar->maximum() / 2);
    // A point just inside the view's top left corner, which falls on the first visible row.
    const QListWidgetItem *top = list->itemAt(QPoint(2, 2));
    QVERIFY(top);
    // The text is copied because the item is not owned here and may be deleted as lines leave the
    // list.
    const QString topText = top->text();
    for (int i = 0; i < 50; ++i)
        window->eventLog()->logEvent(QStringLiteral("later %1").arg(i));
    QTRY_VERIFY(list->item(list->count() - 1)->text().endsWith(QStringLiteral("later 49")));
    QTest::qWait(50);
    QVERIFY(bar->value() < bar->maximum());
    QCOMPARE(list->itemAt(QPoint(2, 2))->text(), topText);
}

void TstEventLog::logFileFailureToldOnce_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("log file a link") << "link";
    QTest::newRow("a file where the data folder should be") << "blocked folder";
}

// The log file cannot be written: the event list and the status bar say so
// once, however many lines follow, the lines stay in the list, nothing goes
// through a link; once the file can be written again, the list says that
// too and the lines reach it.
void TstEventLog::logFileFailureToldOnce()
{
    QFETCH(QString, fault);
    WindowPtr window = newWindow();
    QListWidget *list = eventList(window);
    list->clear();
    const QString logPath = window->eventLog()->logFilePath();
    const QString folder = QFileInfo(logPath).path();
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        // An empty target for the link. The block closes the file before the log is put to work.
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString away = folder + QStringLiteral(".away");
    QFile::remove(logPath);
    if (fault == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(victim, logPath));
    } else {
        // Clears away what an earlier, interrupted run may have left, since a rename does not
        // replace an existing folder.
        QDir(away).removeRecursively();
        QVERIFY(!QFileInfo::exists(folder) || QDir().rename(folder, away));
        // A plain file under the folder's name: the folder cannot be created while it is there, so
        // the log file cannot be opened.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    // Stops before the reason, which differs between the two faults and comes from outside the
    // test.
    const QString told = QStringLiteral("Журнал событий не записывается в файл %1: ")
                                 .arg(QDir::toNativeSeparators(logPath));
    const auto toldLines = [&] { return lines(window).filter(told).size(); };
    for (int i = 0; i < 200; ++i) {
        window->eventLog()->logEvent(QStringLiteral("line %1").arg(i));
        // Flushes at 0, 20 and so on up to 180, ten batches, and the flush after the loop makes an
        // eleventh. Each meets the fault, yet only one report may appear.
        if (i % 20 == 0)
            window->eventLog()->flush();
    }
    window->eventLog()->flush();
    QCOMPARE(toldLines(), 1);
    QVERIFY2(window->statusBar()->currentMessage().startsWith(told),
             qPrintable(window->statusBar()->currentMessage()));
    // Matches only lines that end in "line" and a number, so the failure report does not count
    // among the 200.
    QCOMPARE(lines(window).filter(QRegularExpression(QStringLiteral("\\] line \\d+$"))).size(),
             200);
    // Still empty: nothing was written to the link's target.
    QCOMPARE(QFileInfo(victim).size(), qint64(0));

    // The fault gone, the next batch finds the file again.
    if (fault == QLatin1String("link")) {
        // Removes the link itself and leaves its target alone.
        QVERIFY(QFile::remove(logPath));
    } else {
        QVERIFY(QFile::remove(folder));
        QVERIFY(!QFileInfo::exists(away) || QDir().rename(away, folder));
    }
    window->eventLog()->logEvent(QStringLiteral("after"));
    // Two separate batches follow the repair, so that the notice of recovery is shown to come once
    // and not with each batch that succeeds.
    window->eventLog()->flush();
    window->eventLog()->logEvent(QStringLiteral("after, too"));
    window->eventLog()->flush();
    QCOMPARE(toldLines(), 1);
    QCOMPARE(lines(window)
                     .filter(QStringLiteral("] Журнал событий снова записывается в файл %1.")
                                     .arg(QDir::toNativeSeparators(logPath)))
                     .size(),
             1);
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray text = logFile.readAll();
    // The line that found the file writable again is in it as well, and the last one ends it, so
    // nothing was appended after that.
    QVERIFY2(text.contains("] after\n") && text.endsWith("] after, too\n"), text.constData());
    // Lines written during the fault stay in the list only; they are not added to the file
    // afterwards.
    QVERIFY(!text.contains("] line "));
}

int main(int argc, char *argv[])
{
    return TestSupport::runWithTemporarySettings<TstEventLog>(argc, argv);
}

#include "tst_eventlog.moc"
