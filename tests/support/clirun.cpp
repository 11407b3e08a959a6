/*
 * Runs a program to its end or its timeout and keeps its exit status, its output and the JSON
 * objects among its output lines. runCli fills the CliRun, and event() and events() then search
 * the parsed lines in printed order.
 */
#include "clirun.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

namespace TestSupport {

QJsonObject CliRun::event(const QString &name, const QString &unit) const
{
    for (const QJsonObject &line : lines) {
        // An empty unit matches a line of any unit, including one without that field.
        if (line.value(QStringLiteral("event")).toString() == name
            && (unit.isEmpty() || line.value(QStringLiteral("unit")).toString() == unit))
            return line;
    }
    return QJsonObject();
}

QList<QJsonObject> CliRun::events(const QString &name) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : lines) {
        if (line.value(QStringLiteral("event")).toString() == name)
            found << line;
    }
    return found;
}

CliRun runCli(const QString &program, const QStringList &arguments, int timeoutMs,
              const std::function<void(QProcess &)> &during, const QProcessEnvironment &environment)
{
    CliRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return run;
    // Runs before the timer starts, so time spent in the callback does not count towards
    // timeoutMs.
    if (during)
        during(process);
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    if (process.state() != QProcess::NotRunning) {
        // After a timeout the defaults are returned: even output already printed is left out of
        // the result.
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    const QStringList outLines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : outLines) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        // Other lines are left out of the parsed list but remain in run.out.
        if (document.isObject())
            run.lines << document.object();
    }
    return run;
}

} // namespace TestSupport
