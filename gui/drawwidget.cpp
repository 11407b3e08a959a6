#include "drawwidget.h"

#include <QImage>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int valueRange = 256; // sample values 0..255, 0 at the top
constexpr int centreValue = 128; // the value of silence
constexpr int defaultColumns = 8000;
constexpr int tickMs = 200;

} // namespace

DrawWidget::DrawWidget(QWidget *parent)
    : QWidget(parent)
{
    clear(defaultColumns);
    connect(&timer, &QTimer::timeout, this, &DrawWidget::timeout, Qt::QueuedConnection);
}

void DrawWidget::setData(QByteArray value)
{
    QMutexLocker locker(&dataMutex);
    if (timer.isActive())
        data.append(value);
    else
        data.clear();
}

void DrawWidget::timeout()
{
    QByteArray block;
    {
        QMutexLocker locker(&dataMutex);
        block.swap(data);
    }
    if (block.isEmpty())
        return;
    trace.prepend(reinterpret_cast<const uchar *>(block.constData()), block.size());
    update();
}

void DrawWidget::setTimer(bool value)
{
    if (value)
        timer.start(tickMs);
    else
        timer.stop();
}

void DrawWidget::clear(int value)
{
    {
        QMutexLocker locker(&dataMutex);
        data.clear();
    }
    const int size = trace.columnSize();
    trace.reset(qMax(value, 1));
    trace.setColumnSize(size);
    update();
}

void DrawWidget::clear()
{
    clear(defaultColumns);
}

void DrawWidget::start()
{
    clear(defaultColumns);
}

void DrawWidget::stop()
{
    QMutexLocker locker(&dataMutex);
    data.clear();
}

void DrawWidget::paintEvent(QPaintEvent *)
{
    // The trace fills the widget rounded down to an even size.
    const int width = this->width() & ~1;
    const int height = this->height() & ~1;
    if (width <= 0 || height <= 0)
        return;
    const int capacity = trace.capacity();
    // About one column per pixel; summed up again only when the width or
    // the number of samples changed.
    const int perColumn = qMax(1, capacity / width);
    if (perColumn != trace.columnSize())
        trace.setColumnSize(perColumn);

    // The lowest and highest sample of each pixel column, from the columns
    // that fall into it (a column wider than a pixel fills all it covers).
    low.fill(255, width);
    high.fill(0, width);
    qint64 position = 0;
    const int count = trace.columnCount();
    for (int i = 0; i < count; ++i) {
        const WaveformColumns::Column &c = trace.column(i);
        const int from = int(position * width / capacity);
        position += c.samples;
        const int to = qMax(from + 1, int(position * width / capacity));
        for (int x = from; x < to && x < width; ++x) {
            low[x] = qMin(low[x], c.low);
            high[x] = qMax(high[x], c.high);
        }
    }

    // Written pixel by pixel into an image of the widget's size: a few
    // hundred thousand stores, where the painter's lines cost far more.
    if (frame.size() != QSize(width, height))
        frame = QImage(width, height, QImage::Format_RGB32);
    frame.fill(Qt::white);
    const QRgb red = qRgb(255, 0, 0);
    const QRgb green = qRgb(0, 255, 0);
    const QRgb blue = qRgb(0, 0, 255);
    const auto row = [height](int value) { return value * height / valueRange; };
    const int centre = row(centreValue);
    const qsizetype stride = frame.bytesPerLine() / qsizetype(sizeof(QRgb));
    auto *pixels = reinterpret_cast<QRgb *>(frame.bits());
    for (int x = 0; x < width; ++x) {
        if (low[x] > high[x])
            break; // nothing held from here on
        // Red from below the centre line down to the highest sample, green
        // from the lowest sample up to above it.
        for (int y = centre + 1, end = row(high[x]); y <= end; ++y)
            pixels[y * stride + x] = red;
        for (int y = row(low[x]); y < centre; ++y)
            pixels[y * stride + x] = green;
    }
    // The centre line, one pixel high whatever the height.
    std::fill(pixels + centre * stride, pixels + centre * stride + width, blue);

    QPainter painter(this);
    painter.drawImage(0, 0, frame);
}
