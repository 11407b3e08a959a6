#include "drawwidget.h"

#include <QLine>
#include <QMutexLocker>
#include <QPainter>
#include <QRegion>
#include <QVector>

namespace {

constexpr int canvasHeight = 256; // one row per sample value
constexpr int centreRow = 128; // the value of silence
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
    if (block.isEmpty() || canvas.isNull())
        return;

    const int n = block.size();
    const int width = canvas.width();
    // Only the first columns of a block wider than the canvas stay visible.
    const int visible = qMin(n, width);
    QRect exposed;
    if (n < width) {
        QRegion region;
        canvas.scroll(n, 0, canvas.rect(), &region);
        exposed = region.boundingRect();
    } else {
        exposed = canvas.rect();
    }

    QPainter painter(&canvas);
    painter.fillRect(exposed, Qt::white);

    // One pass per colour: the columns are distinct, so the lines never overlap.
    QVector<QLine> above;
    QVector<QLine> below;
    above.reserve(visible);
    below.reserve(visible);
    const auto *samples = reinterpret_cast<const uchar *>(block.constData());
    for (int i = visible - 1; i >= 0; --i) {
        const int value = samples[i];
        (value > centreRow ? above : below).append(QLine(i, centreRow, i, value));
    }
    painter.setPen(Qt::red);
    painter.drawLines(above);
    painter.setPen(Qt::green);
    painter.drawLines(below);
    painter.setPen(Qt::blue);
    painter.drawLine(0, centreRow, visible, centreRow);
    painter.end();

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
    canvas = QPixmap(qMax(value, 1), canvasHeight);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setPen(Qt::blue);
    painter.drawLine(0, centreRow, value, centreRow);
    painter.end();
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
    QPainter painter(this);
    painter.drawPixmap(QRect(0, 0, width() & ~1, height() & ~1), canvas);
}
