#include "drawwidget.h"

#include <QImage>
#include <QLine>
#include <QMutexLocker>
#include <QPainter>
#include <QRegion>
#include <QVector>

#include <algorithm>

namespace {

constexpr int canvasHeight = 256; // one row per sample value
constexpr int centreRow = 128; // the value of silence
constexpr int defaultColumns = 8000;
constexpr int tickMs = 200;
// The raster painter does not reach device coordinates of 32767 and beyond;
// wider canvases are drawn and scaled pixel by pixel.
constexpr int painterLimit = 32000;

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
    if (block.isEmpty() || canvas.isNull())
        return;

    const int n = block.size();
    const int width = canvas.width();
    // Only the first columns of a block wider than the canvas stay visible.
    const int visible = qMin(n, width);
    const auto *samples = reinterpret_cast<const uchar *>(block.constData());
    QRect exposed = canvas.rect();
    if (n < width) {
        QRegion region;
        canvas.scroll(n, 0, canvas.rect(), &region);
        exposed = region.boundingRect();
    }

    if (visible > painterLimit) {
        drawColumns(samples, visible);
        update();
        return;
    }

    QPainter painter(&canvas);
    painter.fillRect(exposed, Qt::white);
    // One pass per colour: the columns are distinct, so the lines never overlap.
    QVector<QLine> above;
    QVector<QLine> below;
    above.reserve(visible);
    below.reserve(visible);
    for (int i = visible - 1; i >= 0; --i) {
        const int value = samples[i];
        (value > centreRow ? above : below).append(QLine(i, centreRow, i, value));
    }
    painter.setPen(Qt::red);
    painter.drawLines(above);
    painter.setPen(Qt::green);
    painter.drawLines(below);
    painter.fillRect(0, centreRow, visible + 1, 1, Qt::blue);
    painter.end();

    update();
}

void DrawWidget::drawColumns(const uchar *samples, int count)
{
    // Written pixel by pixel, for blocks wider than the painter can reach.
    QImage image = canvas.toImage().convertToFormat(QImage::Format_RGB32);
    canvas = QPixmap(); // the image is then the only owner of the pixels
    const QRgb white = qRgb(255, 255, 255);
    const QRgb blue = qRgb(0, 0, 255);
    const QRgb red = qRgb(255, 0, 0);
    const QRgb green = qRgb(0, 255, 0);
    const int limit = qMin(count + 1, image.width());
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        if (y == centreRow) {
            std::fill(line, line + limit, blue);
            continue;
        }
        for (int x = 0; x < count; ++x) {
            const int value = samples[x];
            if (value > centreRow && y > centreRow && y <= value)
                line[x] = red;
            else if (value <= centreRow && y < centreRow && y >= value)
                line[x] = green;
            else
                line[x] = white;
        }
    }
    canvas = QPixmap::fromImage(std::move(image));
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
    // Built as an image, so the centre line reaches any width.
    QImage image(qMax(value, 1), canvasHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    auto *centre = reinterpret_cast<QRgb *>(image.scanLine(centreRow));
    std::fill(centre, centre + image.width(), qRgb(0, 0, 255));
    canvas = QPixmap::fromImage(std::move(image));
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
    const QRect target(0, 0, width() & ~1, height() & ~1);
    if (target.isEmpty() || canvas.isNull())
        return;
    QPainter painter(this);
    if (canvas.width() <= painterLimit) {
        painter.drawPixmap(target, canvas);
        return;
    }
    // The painter cannot sample a source this wide: scale it by hand.
    const QImage source = canvas.toImage().convertToFormat(QImage::Format_RGB32);
    QImage scaled(target.size(), QImage::Format_RGB32);
    QVector<int> columns(target.width());
    for (int x = 0; x < target.width(); ++x)
        columns[x] = int(qint64(x) * source.width() / target.width());
    for (int y = 0; y < target.height(); ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(
                source.constScanLine(int(qint64(y) * source.height() / target.height())));
        auto *to = reinterpret_cast<QRgb *>(scaled.scanLine(y));
        for (int x = 0; x < target.width(); ++x)
            to[x] = from[columns[x]];
    }
    painter.drawImage(target.topLeft(), scaled);
}
