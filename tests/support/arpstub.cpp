/*
 * Puts a shell script named arp into a temporary folder, makes that folder the first PATH entry
 * and reads back what the script logged. install() has to run first, since it sets the log path
 * that calls() and clear() work on; before it, calls() gives an empty list. The script and calls()
 * share one format: a line per run, starting with "call", with a 0x1f byte before each argument.
 */
#include "arpstub.h"

#include <QFile>
#include <QStandardPaths>

namespace TestSupport {

namespace {

// Separates the arguments of one call in the log; a line per call.
constexpr char Separator = '\x1f';

} // namespace

ArpStub::~ArpStub()
{
    if (installed)
        qputenv("PATH", savedPath);
}

bool ArpStub::install()
{
    if (installed)
        return true;
    if (!dir.isValid()) {
        lastError = QStringLiteral("no temporary folder for the arp stub");
        return false;
    }
    logPath = dir.filePath(QStringLiteral("arp-calls.log"));
    const QString scriptPath = dir.filePath(QStringLiteral("arp"));
    // The script puts the log path between single quotes, where a quote inside it would end the
    // string early.
    if (dir.path().contains(QLatin1Char('\''))) {
        lastError = QStringLiteral("unusable folder %1").arg(dir.path());
        return false;
    }
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        lastError = script.errorString();
        return false;
    }
    const QByteArray body = "#!/bin/sh\n"
                            "{ printf 'call'; for argument in \"$@\"; do"
                            " printf '\\037%s' \"$argument\"; done; printf '\\n'; } >> '"
            + QFile::encodeName(logPath) + "'\n";
    script.write(body);
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The old value stays behind the stub's folder, so other programs are still found.
    savedPath = qgetenv("PATH");
    QByteArray path = QFile::encodeName(dir.path());
    if (!savedPath.isEmpty())
        path += ':' + savedPath;
    qputenv("PATH", path);
    // Set before the lookup, so the destructor restores PATH even when the lookup fails.
    installed = true;

    const QString found = QStandardPaths::findExecutable(QStringLiteral("arp"));
    if (found != scriptPath) {
        lastError = QStringLiteral("arp resolves to '%1', not to the stub").arg(found);
        return false;
    }
    return true;
}

QList<QStringList> ArpStub::calls() const
{
    QList<QStringList> result;
    QFile log(logPath);
    if (logPath.isEmpty() || !log.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = log.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("call"))
            continue; // the end of the file
        QStringList arguments;
        const QList<QByteArray> parts = line.split(Separator);
        // Part 0 is the word "call", so a run without arguments still adds an empty list.
        for (int i = 1; i < parts.size(); ++i)
            arguments << QString::fromLocal8Bit(parts.at(i));
        result << arguments;
    }
    return result;
}

void ArpStub::clear()
{
    if (!logPath.isEmpty())
        QFile::remove(logPath);
}

} // namespace TestSupport
