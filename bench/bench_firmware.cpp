// Time of a full 64 KiB firmware write with read-back verification against the
// door-phone simulator over loopback: 256 chunk writes and 256 chunk reads
// (512 round trips), measured from the end of the bootloader-on wait to the
// last verified chunk, so the restart waits are left out. Runs without loss
// and with 5 % of the simulator's answers dropped. Prints figures; the exit
// code is 0 whatever they are.

#include "appidentity.h"
#include "windowfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

struct Run
{
    bool ok = false;
    double chainMs = 0; // 512 round trips
    double totalMs = 0; // execute to success, restart waits included
    int chunkTransmissions = 0; // chunk requests that reached the simulator
    QString note;
};

Run runOnce(const QStringList &extraArgs)
{
    Run run;
    TestSupport::WindowFixture f;
    f.boxes().queueAnswer(QMessageBox::Yes);
    QStringList args {QStringLiteral("--type"),          QStringLiteral("4"),
                      QStringLiteral("--restart-delay"), QStringLiteral("100"),
                      QStringLiteral("--interval"),      QStringLiteral("500")};
    args << extraArgs;
    if (!f.connectAny(args)) {
        run.note = f.errorText();
        return run;
    }

    auto *on = f.widget<QProgressBar>("pbFirmware_Write_BootloaderOn");
    auto *read = f.widget<QProgressBar>("pbFirmware_Write_ReadProcess");
    QElapsedTimer clock;
    qint64 chainStart = -1;
    qint64 chainEnd = -1;
    QObject::connect(on, &QProgressBar::valueChanged, [&](int value) {
        if (value == 31)
            chainStart = clock.nsecsElapsed();
    });
    QObject::connect(read, &QProgressBar::valueChanged, [&](int value) {
        if (value == 256)
            chainEnd = clock.nsecsElapsed();
    });

    f.selectPage(4);
    clock.start();
    f.execute();
    // A real event loop, as in the program: it wakes at once for each answer
    // (QTest::qWaitFor would sleep 10 ms between its passes).
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (f.boxes().count() >= 2 || clock.elapsed() > 600000)
            loop.quit();
    });
    check.start(20);
    loop.exec();
    const bool finished = f.boxes().count() >= 2;
    const qint64 total = clock.nsecsElapsed();
    const QStringList texts = f.boxes().texts();
    if (!finished || texts.value(1) != QStringLiteral("Операция выполнена успешно.")
        || chainStart < 0 || chainEnd < 0) {
        run.note = QStringLiteral("did not complete: %1").arg(texts.join(QLatin1String(" | ")));
        return run;
    }
    run.ok = true;
    run.chainMs = double(chainEnd - chainStart) / 1e6;
    run.totalMs = double(total) / 1e6;
    const QList<QByteArray> received = f.sim().received();
    for (const QByteArray &datagram : received) {
        if (datagram.size() >= 21 && datagram.at(1) == 3
            && (datagram.at(2) == 8 || datagram.at(2) == 9))
            ++run.chunkTransmissions;
    }
    return run;
}

void report(QTextStream &out, const QString &label, const QList<Run> &runs)
{
    QList<double> chains;
    for (int i = 0; i < runs.size(); ++i) {
        const Run &run = runs.at(i);
        if (!run.ok) {
            out << label << " run " << i + 1 << ": " << run.note << "\n";
            continue;
        }
        chains << run.chainMs;
        out << QStringLiteral("%1 run %2: write+verify %3 ms (%4 ms per round trip), "
                              "%5 chunk transmissions for 512 chunks, %6 ms with restart waits\n")
                        .arg(label)
                        .arg(i + 1)
                        .arg(run.chainMs, 0, 'f', 1)
                        .arg(run.chainMs / 512.0, 0, 'f', 2)
                        .arg(run.chunkTransmissions)
                        .arg(run.totalMs, 0, 'f', 1);
    }
    if (!chains.isEmpty()) {
        std::sort(chains.begin(), chains.end());
        out << QStringLiteral("%1: median %2 ms, best %3 ms, worst %4 ms (%5 runs)\n")
                        .arg(label)
                        .arg(chains.at(chains.size() / 2), 0, 'f', 1)
                        .arg(chains.first(), 0, 'f', 1)
                        .arg(chains.last(), 0, 'f', 1)
                        .arg(chains.size());
    }
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir configDir;
    if (!TestSupport::prepareWindowTestEnvironment(configDir)) {
        std::fprintf(stderr, "no temporary settings folder\n");
        return 0;
    }
    AppIdentity::apply();
    QApplication application(argc, argv);
    QTextStream out(stdout);

    out << "firmware write and verify, 65536 bytes, simulator on 127.0.0.1\n";
    out.flush();
    QList<Run> clean;
    for (int i = 0; i < 3; ++i)
        clean << runOnce({});
    report(out, QStringLiteral("no loss"), clean);

    QList<Run> lossy;
    for (int seed = 1; seed <= 2; ++seed)
        lossy << runOnce({QStringLiteral("--drop-rate"), QStringLiteral("5"),
                          QStringLiteral("--seed"), QString::number(seed)});
    report(out, QStringLiteral("5% answers dropped"), lossy);
    return 0;
}
