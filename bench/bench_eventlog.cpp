// Cost of the event list: the time a trace line costs, window work included,
// when the list already holds few lines and when it holds many, and resident
// memory before and after. Lines come one per pass through the event loop
// (as a door phone's registrations do) for the timed slices at the start and
// the end, and a thousand per pass (a flood) in between. Prints figures only.
//
//   bench_eventlog [LINES] [checked|unchecked] [--budget SECONDS]
//
// LINES defaults to 100 000; the placement is run both ways unless one is
// named; the budget (default 300 s) stops a fill that takes longer, and the
// figures then say how far it came.

#include "appidentity.h"
#include "benchmeasure.h"
#include "mainwindow.h"
#include "parts/eventlog.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

const int sliceCount = 1000; // lines timed at the start and at the end
const int floodBatch = 1000; // lines per pass while filling

// Writes `count` lines, one pass through the event loop after each; the mean
// time per line in microseconds.
double timedSlice(MainWindow *window, const QByteArray &datagram, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        window->eventLog()->traceHex(i % 2 == 0, datagram);
        QApplication::processEvents();
    }
    QApplication::processEvents();
    return timer.nsecsElapsed() / 1e3 / count;
}

void run(int lineCount, bool newestFirst, double budgetSeconds)
{
    auto window = std::make_unique<MainWindow>();
    window->findChild<QRadioButton *>(QStringLiteral("rbAddress"))->click();
    window->findChild<QLineEdit *>(QStringLiteral("leListenAddress"))
            ->setText(QStringLiteral("127.0.0.1"));
    window->findChild<QCheckBox *>(QStringLiteral("cbFirst"))->setChecked(newestFirst);
    auto *list = window->findChild<QListWidget *>(QStringLiteral("listEvents"));
    window->show();
    QApplication::processEvents();
    list->clear();
    QApplication::processEvents();

    // A control request of typical size.
    const QByteArray datagram =
            QByteArray::fromHex("0103060100000001003132333400000000000000000102000000");
    const char *placement = newestFirst ? "checked" : "unchecked";
    const long rssBefore = BenchMeasure::residentKb();

    const double firstUs = timedSlice(window.get(), datagram, sliceCount);
    int written = sliceCount;

    // The fill, in flood batches, within the budget.
    QElapsedTimer fill;
    fill.start();
    const int fillTarget = lineCount - sliceCount;
    while (written < fillTarget && fill.elapsed() < budgetSeconds * 1000) {
        const int batch = qMin(floodBatch, fillTarget - written);
        for (int i = 0; i < batch; ++i)
            window->eventLog()->traceHex(i % 2 == 0, datagram);
        written += batch;
        QApplication::processEvents();
    }
    const int filled = written - sliceCount;
    const double fillUs = filled > 0 ? fill.nsecsElapsed() / 1e3 / filled : 0.0;

    const double lastUs = timedSlice(window.get(), datagram, sliceCount);
    written += sliceCount;
    window->eventLog()->flush();

    // One line put into the list at once, laid out and drawn: the window's
    // work for a line that arrives alone (a registration every second).
    QElapsedTimer single;
    single.start();
    const int singles = 200;
    for (int i = 0; i < singles; ++i) {
        window->eventLog()->traceHex(i % 2 == 0, datagram);
        window->eventLog()->flush();
        QApplication::processEvents(); // the view's layout and paint
    }
    const double singleUs = single.nsecsElapsed() / 1e3 / singles;
    written += singles;
    const long rssAfter = BenchMeasure::residentKb();

    std::printf("cbFirst %-9s %8d lines written%s, %d shown: one line per pass %.1f us/line at "
                "the start, %.1f us/line at the end (ratio %.2f); flood of %d per pass %.2f "
                "us/line\n",
                placement, written, written < lineCount ? " (budget reached)" : "", list->count(),
                firstUs, lastUs, firstUs > 0 ? lastUs / firstUs : 0.0, floodBatch, fillUs);
    std::printf("cbFirst %-9s %8d lines written: a line alone, put into the list, laid out "
                "and drawn, %.1f us\n",
                placement, written, singleUs);
    std::printf("cbFirst %-9s %8d lines written: VmRSS before %ld kB, after %ld kB, growth %ld kB "
                "(%.0f bytes/line written)\n",
                placement, written, rssBefore, rssAfter, rssAfter - rssBefore,
                (rssAfter - rssBefore) * 1024.0 / written);
    std::fflush(stdout);
    window->close();
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    if (!TestSupport::useTemporarySettings(dir))
        return 1;

    AppIdentity::apply();
    QApplication application(argc, argv);
    int lineCount = 100000;
    bool runChecked = true;
    bool runUnchecked = true;
    double budgetSeconds = 300;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "checked")
            runUnchecked = false;
        else if (arg == "unchecked")
            runChecked = false;
        else if (arg == "--budget" && i + 1 < argc)
            budgetSeconds = QByteArray(argv[++i]).toDouble();
        else if (arg.toInt() >= 2 * sliceCount)
            lineCount = arg.toInt();
    }
    std::printf("event list benchmark: %d trace lines of 26 bytes, platform %s\n", lineCount,
                qPrintable(QGuiApplication::platformName()));
    if (runChecked)
        run(lineCount, true, budgetSeconds);
    if (runUnchecked)
        run(lineCount, false, budgetSeconds);
    return 0;
}
