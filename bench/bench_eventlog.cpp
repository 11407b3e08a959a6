// Cost of the event list: time per trace line and resident memory after
// 100 000 lines, with newest-first placement on and off. Prints figures only.

#include "appidentity.h"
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

int lineCount = 100000; // the first argument overrides it
const int sliceCount = 1000; // lines timed at the start and at the end

// Resident set size in kB from /proc/self/status, -1 when unknown.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void run(bool newestFirst)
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

    // A control request of typical size.
    const QByteArray datagram =
            QByteArray::fromHex("0103060100000001003132333400000000000000000102000000");
    const long rssBefore = residentKb();
    QElapsedTimer total;
    QElapsedTimer slice;
    qint64 firstSliceNs = 0;
    qint64 lastSliceNs = 0;
    total.start();
    for (int i = 0; i < lineCount; ++i) {
        if (i == 0 || i == lineCount - sliceCount)
            slice.start();
        window->eventLog()->traceHex(i % 2 == 0, datagram);
        if (i == sliceCount - 1)
            firstSliceNs = slice.nsecsElapsed();
        if (i == lineCount - 1)
            lastSliceNs = slice.nsecsElapsed();
    }
    const qint64 totalNs = total.nsecsElapsed();
    const long rssAfter = residentKb();

    std::printf("cbFirst %-9s lines %d  total %.2f s  mean %.1f us/line  first %d: %.1f us/line  "
                "last %d: %.1f us/line\n",
                newestFirst ? "checked" : "unchecked", list->count(), totalNs / 1e9,
                totalNs / 1e3 / lineCount, sliceCount, firstSliceNs / 1e3 / sliceCount, sliceCount,
                lastSliceNs / 1e3 / sliceCount);
    std::printf("cbFirst %-9s VmRSS before %ld kB  after %ld kB  growth %ld kB (%.0f bytes/line)\n",
                newestFirst ? "checked" : "unchecked", rssBefore, rssAfter, rssAfter - rssBefore,
                (rssAfter - rssBefore) * 1024.0 / lineCount);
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
    // Arguments: a line count, and "checked" or "unchecked" for one placement
    // only (each in its own process gives undisturbed memory figures).
    bool runChecked = true;
    bool runUnchecked = true;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "checked")
            runUnchecked = false;
        else if (arg == "unchecked")
            runChecked = false;
        else if (arg.toInt() > 2 * sliceCount)
            lineCount = arg.toInt();
    }
    std::printf("event list benchmark: %d trace lines of 26 bytes, platform %s\n", lineCount,
                qPrintable(QGuiApplication::platformName()));
    if (runChecked)
        run(true);
    if (runUnchecked)
        run(false);
    return 0;
}
