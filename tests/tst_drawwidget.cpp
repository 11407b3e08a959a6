// The waveform display: what it paints, pixel by pixel, at one column per
// sample and at the widget's own resolution (the lowest and highest sample of
// each pixel column, the centre line at any size), the scrolling order,
// discarding while switched off.

#include "drawwidget.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QTest>

namespace {

const QRgb white = qRgb(255, 255, 255);
const QRgb blue = qRgb(0, 0, 255);
const QRgb red = qRgb(255, 0, 0);
const QRgb green = qRgb(0, 255, 0);

// What the widget paints.
QImage grabbed(DrawWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the widget paints at one pixel column per sample and one row per
// sample value: the trace as it was once kept, column by column.
QImage canvasOf(DrawWidget &widget)
{
    widget.resize(widget.columns(), 256);
    return grabbed(widget);
}

// The colour every row of a column must have when it shows `sample`.
QRgb expectedPixel(int sample, int row)
{
    if (row == 128)
        return blue;
    if (sample > 128 && row > 128 && row <= sample)
        return red;
    if (sample < 128 && row < 128 && row >= sample)
        return green;
    return white;
}

// Empty string when column `x` shows exactly `sample`, else the first mismatch.
QString checkColumn(const QImage &image, int x, int sample)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb pixel = image.pixel(x, y) & 0xFFFFFF;
        const QRgb want = expectedPixel(sample, y) & 0xFFFFFF;
        if (pixel != want)
            return QStringLiteral("column %1 (sample %2) row %3: %4 instead of %5")
                    .arg(x)
                    .arg(sample)
                    .arg(y)
                    .arg(pixel, 6, 16, QLatin1Char('0'))
                    .arg(want, 6, 16, QLatin1Char('0'));
    }
    return QString();
}

QString checkColumns(const QImage &image, const QByteArray &samples)
{
    if (image.width() != samples.size())
        return QStringLiteral("width %1 instead of %2").arg(image.width()).arg(samples.size());
    for (int x = 0; x < samples.size(); ++x) {
        const QString error = checkColumn(image, x, quint8(samples.at(x)));
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

} // namespace

class TestDrawWidget : public QObject
{
    Q_OBJECT

private slots:
    void freshCanvas();
    void clearSetsWidth_data();
    void clearSetsWidth();
    void oneBlock_data();
    void oneBlock();
    void newestBlockAtTheLeft();
    void exposedColumnsAreErased();
    void blockLongerThanCanvas();
    void switchedOffKeepsNothing();
    void emptyTickChangesNothing();
    void stopDiscardsCollectedSamples();
    void timerDrawsByItself();
    void paintScalesToEvenSize();
    void wideCanvas();
    void everySampleShowsAtAnyWidth_data();
    void everySampleShowsAtAnyWidth();
    void centreLineAtAnySize_data();
    void centreLineAtAnySize();
};

void TestDrawWidget::freshCanvas()
{
    DrawWidget widget;
    QVERIFY(!widget.isTimerActive());
    QCOMPARE(widget.columns(), 8000);
    const QImage image = canvasOf(widget);
    QCOMPARE(image.size(), QSize(8000, 256));
    for (int x : {0, 1, 4000, 7999})
        QCOMPARE(checkColumn(image, x, 128), QString());
}

void TestDrawWidget::clearSetsWidth_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("expected");
    QTest::newRow("one packet") << 160 << 160;
    QTest::newRow("wide") << 128000 << 128000;
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -5 << 1;
}

void TestDrawWidget::clearSetsWidth()
{
    QFETCH(int, columns);
    QFETCH(int, expected);
    DrawWidget widget;
    widget.setTimer(true);
    widget.setData(bytes({255, 255}));
    widget.clear(columns);
    widget.timeout(); // the collected samples went with the old trace
    QCOMPARE(widget.columns(), expected);
    // Shown at 200 pixels: nothing but the centre line.
    widget.resize(200, 256);
    const QImage image = grabbed(widget);
    QCOMPARE(checkColumn(image, 0, 128), QString());
    QCOMPARE(checkColumn(image, 199, 128), QString());

    // clear() and start() go back to 8000 columns.
    widget.clear(columns);
    widget.clear();
    QCOMPARE(widget.columns(), 8000);
    widget.clear(columns);
    widget.start();
    QCOMPARE(widget.columns(), 8000);
}

void TestDrawWidget::oneBlock_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("silence") << QByteArray(5, char(128));
    QTest::newRow("255") << bytes({255});
    QTest::newRow("0") << bytes({0});
    QTest::newRow("129 and 127") << bytes({129, 127});
    QTest::newRow("mixed order") << bytes({0, 255, 128, 200, 60, 1, 254});
}

void TestDrawWidget::oneBlock()
{
    QFETCH(QByteArray, block);
    DrawWidget widget;
    widget.clear(16);
    widget.setTimer(true);
    widget.setData(block);
    widget.timeout();
    const QImage image = canvasOf(widget);
    QCOMPARE(checkColumns(image, block + QByteArray(16 - block.size(), char(128))), QString());
    if (block.startsWith(char(255)))
        QCOMPARE(image.pixel(0, 255) & 0xFFFFFF, red & 0xFFFFFF); // the bottom row
    if (block.startsWith(char(0)))
        QCOMPARE(image.pixel(0, 0) & 0xFFFFFF, green & 0xFFFFFF); // the top row
}

void TestDrawWidget::newestBlockAtTheLeft()
{
    DrawWidget widget;
    widget.clear(10);
    widget.setTimer(true);
    // Two arrivals before one tick form one block, in arrival order.
    widget.setData(bytes({255, 0}));
    widget.setData(bytes({140}));
    widget.timeout();
    widget.setData(bytes({200, 50}));
    widget.timeout();
    widget.setData(bytes({10}));
    widget.timeout();
    QCOMPARE(checkColumns(canvasOf(widget), bytes({10, 200, 50, 255, 0, 140, 128, 128, 128, 128})),
             QString());
}

void TestDrawWidget::exposedColumnsAreErased()
{
    DrawWidget widget;
    widget.clear(8);
    widget.setTimer(true);
    widget.setData(QByteArray(8, char(255)));
    widget.timeout();
    widget.setData(bytes({128, 130, 0}));
    widget.timeout();
    QCOMPARE(checkColumns(canvasOf(widget), bytes({128, 130, 0, 255, 255, 255, 255, 255})),
             QString());
}

void TestDrawWidget::blockLongerThanCanvas()
{
    DrawWidget widget;
    widget.clear(16);
    widget.setTimer(true);
    widget.setData(QByteArray(16, char(255)));
    widget.timeout();
    QByteArray block;
    for (int i = 0; i < 40; ++i)
        block.append(char((i * 37) % 256));
    widget.setData(block);
    widget.timeout();
    // Everything older scrolled out; only the block's first 16 columns remain.
    QCOMPARE(checkColumns(canvasOf(widget), block.left(16)), QString());

    // A block far wider than a wide canvas draws only what stays visible.
    widget.clear(8000);
    QByteArray huge(4 * 1000 * 1000, char(0));
    huge[0] = char(255);
    huge[7999] = char(200);
    huge[8000] = char(255);
    widget.setData(huge);
    widget.timeout();
    const QImage image = canvasOf(widget);
    QCOMPARE(image.width(), 8000);
    QCOMPARE(checkColumn(image, 0, 255), QString());
    QCOMPARE(checkColumn(image, 1, 0), QString());
    QCOMPARE(checkColumn(image, 7999, 200), QString());
}

void TestDrawWidget::switchedOffKeepsNothing()
{
    DrawWidget widget;
    widget.clear(6);
    widget.setData(bytes({255, 255}));
    widget.setTimer(true);
    QVERIFY(widget.isTimerActive());
    widget.timeout();
    QCOMPARE(checkColumns(canvasOf(widget), QByteArray(6, char(128))), QString());

    // Samples arriving while switched on are drawn; those while off are not.
    widget.setTimer(false);
    QVERIFY(!widget.isTimerActive());
    widget.setData(bytes({0}));
    widget.setTimer(true);
    widget.setData(bytes({200}));
    widget.timeout();
    QCOMPARE(checkColumns(canvasOf(widget), bytes({200, 128, 128, 128, 128, 128})), QString());

    // Switching off after collecting: the next arrival while off empties it.
    widget.setData(bytes({0}));
    widget.setTimer(false);
    widget.setData(bytes({0}));
    widget.timeout();
    QCOMPARE(checkColumns(canvasOf(widget), bytes({200, 128, 128, 128, 128, 128})), QString());
}

void TestDrawWidget::emptyTickChangesNothing()
{
    DrawWidget widget;
    widget.clear(32);
    widget.resize(32, 256);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.setTimer(true);
    widget.setData(bytes({255, 1, 77}));
    widget.timeout();
    QApplication::processEvents();
    const QImage before = canvasOf(widget);
    QTest::qWait(50);

    PaintCounter counter;
    widget.installEventFilter(&counter);
    widget.timeout();
    widget.setData(QByteArray());
    widget.timeout();
    QTest::qWait(50);
    QCOMPARE(counter.count, 0);
    QCOMPARE(canvasOf(widget), before);
    QApplication::processEvents();
    counter.count = 0; // the grab painted

    // A tick that draws repaints the widget.
    widget.setData(bytes({3}));
    widget.timeout();
    QTRY_VERIFY(counter.count > 0);
    widget.removeEventFilter(&counter);
}

void TestDrawWidget::stopDiscardsCollectedSamples()
{
    DrawWidget widget;
    widget.clear(4);
    widget.setTimer(true);
    widget.setData(bytes({255}));
    widget.timeout();
    widget.setData(bytes({0, 0}));
    widget.stop();
    widget.timeout();
    // The canvas keeps what was drawn; the display stays switched on.
    QCOMPARE(checkColumns(canvasOf(widget), bytes({255, 128, 128, 128})), QString());
    QVERIFY(widget.isTimerActive());
}

void TestDrawWidget::timerDrawsByItself()
{
    DrawWidget widget;
    widget.clear(4);
    widget.setTimer(true);
    widget.setData(bytes({255, 0}));
    QTRY_COMPARE_WITH_TIMEOUT(checkColumns(canvasOf(widget), bytes({255, 0, 128, 128})), QString(),
                              5000);
    widget.setTimer(false);
    QVERIFY(!widget.isTimerActive());
}

void TestDrawWidget::paintScalesToEvenSize()
{
    DrawWidget widget;
    widget.clear(4);
    widget.setTimer(true);
    widget.setData(bytes({255, 255, 0, 0}));
    widget.timeout();
    widget.resize(101, 51);
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(101, 51));
    // The canvas fills 100 x 50: red at the bottom left, green at the top right.
    QCOMPARE(image.pixel(10, 48) & 0xFFFFFF, red & 0xFFFFFF);
    QCOMPARE(image.pixel(99, 1) & 0xFFFFFF, green & 0xFFFFFF);
    QCOMPARE(image.pixel(60, 10) & 0xFFFFFF, green & 0xFFFFFF);
    QCOMPARE(image.pixel(10, 10) & 0xFFFFFF, white & 0xFFFFFF);
    // The odd last column and row lie outside it.
    QVERIFY((image.pixel(100, 1) & 0xFFFFFF) != (green & 0xFFFFFF));
    QVERIFY((image.pixel(10, 50) & 0xFFFFFF) != (red & 0xFFFFFF));
}

void TestDrawWidget::wideCanvas()
{
    // The spin boxes allow up to 128000 columns, shown in a hundred pixels:
    // each pixel column shows the lowest and highest of its 1280 samples.
    DrawWidget widget;
    widget.clear(128000);
    widget.resize(100, 50);
    widget.setTimer(true);
    QByteArray block(128000, char(128));
    for (int x = 100000; x < block.size(); ++x)
        block[x] = char(255);
    block[40000] = char(0); // in pixel column 31 (samples 39680..40959)
    widget.setData(block);
    widget.timeout();
    QImage shown = grabbed(widget);
    const int centre = 25;
    auto pixel = [&](int x, int y) { return shown.pixel(x, y) & 0xFFFFFF; };
    // A single sample of 0 among 1279 of silence: green up to the top row.
    QCOMPARE(pixel(31, 0), green & 0xFFFFFF);
    QCOMPARE(pixel(31, centre - 1), green & 0xFFFFFF);
    QCOMPARE(pixel(30, 0), white & 0xFFFFFF);
    QCOMPARE(pixel(32, 0), white & 0xFFFFFF);
    // Samples 100000 on: red to the bottom row, from the column that holds
    // the first of them to the right edge.
    QCOMPARE(pixel(77, 49), white & 0xFFFFFF);
    for (int x : {78, 90, 99})
        QCOMPARE(pixel(x, 49), red & 0xFFFFFF);
    QCOMPARE(pixel(50, 45), white & 0xFFFFFF);
    QCOMPARE(pixel(50, 5), white & 0xFFFFFF);
    for (int x = 0; x < 100; ++x)
        QCOMPARE(pixel(x, centre), blue & 0xFFFFFF);

    // A small block scrolls it: two samples in front, one high, one low;
    // the first pixel column now shows both.
    widget.setData(bytes({255, 0}));
    widget.timeout();
    shown = grabbed(widget);
    QCOMPARE(pixel(0, 49), red & 0xFFFFFF);
    QCOMPARE(pixel(0, 0), green & 0xFFFFFF);
    QCOMPARE(pixel(1, 49), white & 0xFFFFFF);
    QCOMPARE(pixel(99, 49), red & 0xFFFFFF);
}

void TestDrawWidget::everySampleShowsAtAnyWidth_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("width");
    QTest::newRow("8000 in 400") << 8000 << 400;
    QTest::newRow("8000 in 333 (odd)") << 8000 << 333;
    QTest::newRow("8000 in 1000") << 8000 << 1000;
    QTest::newRow("24000 in 640") << 24000 << 640;
    QTest::newRow("160 in 640") << 160 << 640;
    QTest::newRow("128000 in 1920") << 128000 << 1920;
}

void TestDrawWidget::everySampleShowsAtAnyWidth()
{
    // One loud sample in silence, at every place in turn across the trace:
    // the pixel column that covers it shows it, full height, whichever
    // column that is (a display that picks one sample per pixel shows it
    // only now and then).
    QFETCH(int, columns);
    QFETCH(int, width);
    DrawWidget widget;
    widget.clear(columns);
    widget.resize(width, 256);
    widget.setTimer(true);
    const int shownWidth = width & ~1;
    const int places = 37;
    for (int k = 0; k < places; ++k) {
        const int at = int(qint64(columns - 1) * k / (places - 1));
        QByteArray block(columns, char(128));
        block[at] = char(k % 2 ? 255 : 0);
        widget.setData(block);
        widget.timeout();
        const QImage image = grabbed(widget);
        const int x = int(qint64(at) * shownWidth / columns);
        const QRgb want = (k % 2 ? red : green) & 0xFFFFFF;
        const int y = k % 2 ? 255 : 0;
        // The column of the sample, or its neighbour where a column of
        // samples straddles two pixels.
        const bool found = (image.pixel(x, y) & 0xFFFFFF) == want
                || (x > 0 && (image.pixel(x - 1, y) & 0xFFFFFF) == want)
                || (x + 1 < shownWidth && (image.pixel(x + 1, y) & 0xFFFFFF) == want);
        QVERIFY2(found,
                 qPrintable(QStringLiteral("sample %1 (pixel %2) not shown").arg(at).arg(x)));
        // And nothing else is: one or two pixel columns, no more.
        int marked = 0;
        for (int c = 0; c < shownWidth; ++c)
            marked += (image.pixel(c, y) & 0xFFFFFF) == want;
        QVERIFY2(marked >= 1 && marked <= qMax(2, shownWidth / columns + 1),
                 qPrintable(QStringLiteral("sample %1: %2 columns").arg(at).arg(marked)));
    }
}

void TestDrawWidget::centreLineAtAnySize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("tiny") << QSize(10, 2);
    QTest::newRow("flat") << QSize(300, 7);
    QTest::newRow("small") << QSize(57, 33);
    QTest::newRow("usual") << QSize(640, 120);
    QTest::newRow("tall") << QSize(200, 900);
}

void TestDrawWidget::centreLineAtAnySize()
{
    // Also over a trace of loud sound, every pixel of the centre row is blue.
    QFETCH(QSize, size);
    DrawWidget widget;
    widget.resize(size);
    widget.setTimer(true);
    QByteArray block(8000, char(0));
    for (int i = 0; i < block.size(); i += 2)
        block[i] = char(255);
    widget.setData(block);
    widget.timeout();
    const QImage image = grabbed(widget);
    const int width = size.width() & ~1;
    const int centre = 128 * (size.height() & ~1) / 256;
    for (int x = 0; x < width; ++x)
        QCOMPARE(image.pixel(x, centre) & 0xFFFFFF, blue & 0xFFFFFF);
    // Loud both ways: red below the line, green above it, where there is room.
    if (centre + 1 < (size.height() & ~1))
        QCOMPARE(image.pixel(width / 2, centre + 1) & 0xFFFFFF, red & 0xFFFFFF);
    if (centre > 0)
        QCOMPARE(image.pixel(width / 2, centre - 1) & 0xFFFFFF, green & 0xFFFFFF);
}

QTEST_MAIN(TestDrawWidget)
#include "tst_drawwidget.moc"
