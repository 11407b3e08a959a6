// The cost of one waveform tick: the samples of 200 ms at 8000 Hz (1600) put
// on the display and the display painted, for displays that hold 8000 and
// 128000 samples, at a usual and a wide widget size. Prints the median, the
// 99th percentile and the largest tick; never fails on them.
//
// Usage: bench_waveform [TICKS] [PNG]   (default 300 ticks; with PNG, the
// 8000-sample display at the usual size is saved there after the run)

#include "drawwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QVector>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int rate = 8000;
constexpr int tickSamples = rate / 5; // 200 ms

// Speech-like sound: a 300 Hz tone whose loudness rises and falls.
QByteArray block(qint64 *phase)
{
    QByteArray samples(tickSamples, Qt::Uninitialized);
    for (int i = 0; i < tickSamples; ++i, ++*phase) {
        const double t = double(*phase) / rate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
        const double level = envelope * std::sin(2 * M_PI * 300 * t);
        samples[i] = char(qBound(0, int(std::lround(128 + 120 * level)), 255));
    }
    return samples;
}

double percentile(QVector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const int index = qBound(0, int(std::ceil(fraction * values.size())) - 1, values.size() - 1);
    return values.at(index);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? qMax(10, QString::fromLocal8Bit(argv[1]).toInt()) : 300;
    const QString png = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    std::printf("waveform tick: %d samples put on and painted, %d ticks\n", tickSamples, ticks);
    std::printf("%-10s %-10s %-8s %10s %10s %10s\n", "samples", "widget", "step", "p50 ms",
                "p99 ms", "max ms");
    for (const QSize size : {QSize(700, 180), QSize(1900, 400)}) {
        for (const int columns : {8000, 128000}) {
            DrawWidget widget;
            widget.resize(size);
            widget.show();
            // Painting happens only once the window is on the screen.
            QElapsedTimer exposing;
            exposing.start();
            while ((!widget.windowHandle() || !widget.windowHandle()->isExposed())
                   && exposing.elapsed() < 5000)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            widget.clear(columns);
            widget.setTimer(true);
            qint64 phase = 0;
            // Fill the display first: what a tick costs once it holds sound.
            for (int i = 0; i < columns / tickSamples + 1; ++i) {
                widget.setData(block(&phase));
                widget.timeout();
            }
            widget.repaint();
            // The tick (the samples put on), the display's own painting (into
            // an image of its size) and a repaint through the window system.
            QVector<double> tick, paint, repaint;
            QImage image(size, QImage::Format_RGB32);
            for (int i = 0; i < ticks; ++i) {
                widget.setData(block(&phase)); // arrives between ticks
                QElapsedTimer timer;
                timer.start();
                widget.timeout();
                const qint64 ticked = timer.nsecsElapsed();
                widget.render(&image);
                const qint64 painted = timer.nsecsElapsed();
                widget.repaint();
                const qint64 shown = timer.nsecsElapsed();
                tick.append(double(ticked) / 1e6);
                paint.append(double(painted - ticked) / 1e6);
                repaint.append(double(shown - painted) / 1e6);
            }
            const auto row = [&](const char *what, const QVector<double> &costs) {
                std::printf("%-10d %4dx%-5d %-8s %10.3f %10.3f %10.3f\n", columns, size.width(),
                            size.height(), what, percentile(costs, 0.5), percentile(costs, 0.99),
                            *std::max_element(costs.begin(), costs.end()));
            };
            row("tick", tick);
            row("paint", paint);
            row("repaint", repaint);
            std::fflush(stdout);
            if (!png.isEmpty() && columns == 8000 && size.width() == 700)
                widget.grab().save(png);
        }
    }
    return 0;
}
