/*
 * Turns the simulator's text output into state that a test can query and wait on. pump() drains
 * the pipes and cuts the output into lines, and parseLine() sorts each line into the datagram
 * trace, the unit map or the bound ports. Waits share waitFor(), which alternates between pumping,
 * checking a condition and running Qt events. No reader thread is involved: the state moves on
 * only when a call on this object pumps, so the plain port getters show what the last pump saw.
 */
#include "simprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace TestSupport {

namespace {

const QRegularExpression &portsLine()
{
    static const QRegularExpression re(
            QStringLiteral("^# (ready|moved) command ([0-9.]+):(\\d+) sound ([0-9.]+):(\\d+)$"));
    return re;
}

// A line of unit N of a --units run.
const QRegularExpression &unitLine()
{
    static const QRegularExpression re(QStringLiteral("^u(\\d+) (.*)$"));
    return re;
}

// The pin may be empty, hence \S* there, while the other fields need at least one character.
const QRegularExpression &unitIdentityLine()
{
    static const QRegularExpression re(
            QStringLiteral("^# unit id (\\d+) pin (\\S*) mac ([0-9A-F:]+) fault (\\S+)$"));
    return re;
}

// The closing group lets more text follow the count, but only after a space.
const QRegularExpression &unitsReadyLine()
{
    static const QRegularExpression re(QStringLiteral("^# ready units (\\d+)( |$)"));
    return re;
}

} // namespace

SimProcess::SimProcess()
{
    // Separate channels keep error text out of the line parser; it is collected for the messages
    // of start().
    proc.setProgram(QStringLiteral(DORMIKON_SIM_PATH));
    proc.setProcessChannelMode(QProcess::SeparateChannels);
}

SimProcess::~SimProcess()
{
    stop();
}

// Clears what an earlier run left, launches the process and waits until a ready line has been
// parsed. Launching and waiting each get the full timeoutMs. If no ready line comes in time, the
// process is left running until stop() or the destructor ends it.
bool SimProcess::start(const QStringList &args, int timeoutMs)
{
    if (proc.state() != QProcess::NotRunning) {
        lastError = QStringLiteral("the simulator is already running");
        return false;
    }
    partial.clear();
    allLines.clear();
    trace.clear();
    stderrText.clear();
    cmdPort = sndPort = 0;
    cmdHost.clear();
    unitMap.clear();
    readyUnits = 0;
    lastError.clear();

    proc.setArguments(args);
    proc.start(QIODevice::ReadWrite);
    if (!proc.waitForStarted(timeoutMs)) {
        lastError = QStringLiteral("cannot start %1: %2").arg(proc.program(), proc.errorString());
        return false;
    }
    everStarted = true;
    // A lone unit reports itself by its ports, a --units run by its count; either one ends the
    // wait.
    if (!waitFor([this] { return cmdPort != 0 || readyUnits > 0; }, timeoutMs)) {
        pump();
        if (proc.state() != QProcess::NotRunning)
            lastError = QStringLiteral("no ready line within %1 ms").arg(timeoutMs);
        else if (proc.exitStatus() == QProcess::NormalExit)
            lastError = QStringLiteral("the simulator exited with code %1: %2")
                                .arg(proc.exitCode())
                                .arg(stderrText.trimmed());
        else
            lastError = QStringLiteral("the simulator ended abnormally (%1): %2")
                                .arg(proc.errorString(), stderrText.trimmed());
        return false;
    }
    return true;
}

// Reads what is available without blocking and parses each completed line. A line's unfinished
// rest stays in partial as raw bytes, so a UTF-8 character split between two reads is decoded
// whole. Example: "ab\ncd" records "ab" and keeps "cd" for the next call.
void SimProcess::pump()
{
    // Take in what the pipes hold even when no event loop has run meanwhile.
    for (int i = 0; i < 64 && proc.state() == QProcess::Running && proc.waitForReadyRead(0); ++i) {
    }
    const QByteArray errors = proc.readAllStandardError();
    if (!errors.isEmpty())
        stderrText += QString::fromLocal8Bit(errors);
    const QByteArray output = proc.readAllStandardOutput();
    if (output.isEmpty())
        return;
    partial.append(output);
    int start = 0;
    int newline;
    while ((newline = partial.indexOf('\n', start)) >= 0) {
        QByteArray bytes = partial.mid(start, newline - start);
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        start = newline + 1;
        const QString line = QString::fromUtf8(bytes);
        allLines.append(line);
        parseLine(line);
    }
    partial.remove(0, start);
}

bool SimProcess::parseDatagram(const QString &line, int unit)
{
    if (!line.startsWith(QLatin1String("> ")) && !line.startsWith(QLatin1String("< ")))
        return false;
    const QStringList parts = line.split(QLatin1Char(' '));
    if (parts.size() < 2)
        return true;
    Datagram datagram;
    datagram.outgoing = line.at(0) == QLatin1Char('>');
    const QString endpoint = parts.at(1);
    const int colon = endpoint.lastIndexOf(QLatin1Char(':'));
    datagram.host = endpoint.left(colon);
    datagram.port = quint16(endpoint.mid(colon + 1).toUInt());
    if (parts.size() > 2)
        datagram.data = QByteArray::fromHex(parts.at(2).toLatin1());
    datagram.unit = unit;
    trace.append(datagram);
    return true;
}

// Gets the line with its "uN " prefix already removed, so the datagram and port formats of a lone
// unit apply unchanged. Identity and ports arrive on separate lines, each filling its part of the
// same map entry.
void SimProcess::parseUnitLine(int number, const QString &line)
{
    if (parseDatagram(line, number))
        return;
    Unit &unit = unitMap[number];
    unit.number = number;
    const QRegularExpressionMatch identity = unitIdentityLine().match(line);
    if (identity.hasMatch()) {
        unit.id = quint16(identity.captured(1).toUInt());
        unit.pin = identity.captured(2);
        // Without the colons the address is plain hex: "0A:1B" gives the bytes 0a 1b.
        unit.mac = QByteArray::fromHex(identity.captured(3).remove(QLatin1Char(':')).toLatin1());
        unit.fault = identity.captured(4);
        return;
    }
    const QRegularExpressionMatch ports = portsLine().match(line);
    if (ports.hasMatch()) {
        unit.host = ports.captured(2);
        unit.commandPort = quint16(ports.captured(3).toUInt());
        unit.soundPort = quint16(ports.captured(5).toUInt());
    }
}

// Tries the patterns in turn and stops at the first that fits. A line that fits none has no effect
// here but is still found in allLines.
void SimProcess::parseLine(const QString &line)
{
    if (parseDatagram(line, 0))
        return;
    const QRegularExpressionMatch ofUnit = unitLine().match(line);
    if (ofUnit.hasMatch()) {
        parseUnitLine(ofUnit.captured(1).toInt(), ofUnit.captured(2));
        return;
    }
    const QRegularExpressionMatch ready = unitsReadyLine().match(line);
    if (ready.hasMatch()) {
        readyUnits = ready.captured(1).toInt();
        return;
    }
    const QRegularExpressionMatch match = portsLine().match(line);
    if (match.hasMatch()) {
        cmdHost = match.captured(2);
        cmdPort = quint16(match.captured(3).toUInt());
        sndPort = quint16(match.captured(5).toUInt());
    }
}

// The condition is checked straight after each pump, so it may read the members directly, and it
// is checked at least once even with a timeout of zero. The end of the process also ends the wait,
// after one last look at the remaining output.
bool SimProcess::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        pump();
        if (condition())
            return true;
        if (proc.state() == QProcess::NotRunning) {
            // Whatever it printed before it ended is already in the pipe.
            proc.waitForReadyRead(0);
            pump();
            return condition();
        }
        if (timer.elapsed() >= timeoutMs)
            return false;
        if (QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // processEvents() leaves deferred deletions pending when no event loop of their level
            // is running, so objects released with deleteLater() are deleted here.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Gives up the processor briefly, since processEvents() returns at once when nothing
            // is pending.
            QThread::msleep(1);
        } else {
            proc.waitForReadyRead(10);
        }
    }
}

QStringList SimProcess::lines()
{
    pump();
    return allLines;
}

// Direction is seen from the simulator: these are the datagrams of the "< " lines.
QList<QByteArray> SimProcess::received()
{
    pump();
    QList<QByteArray> list;
    for (const Datagram &datagram : qAsConst(trace)) {
        if (!datagram.outgoing)
            list.append(datagram.data);
    }
    return list;
}

QList<QByteArray> SimProcess::sent()
{
    pump();
    QList<QByteArray> list;
    for (const Datagram &datagram : qAsConst(trace)) {
        if (datagram.outgoing)
            list.append(datagram.data);
    }
    return list;
}

QMap<int, SimProcess::Unit> SimProcess::units()
{
    pump();
    return unitMap;
}

QList<SimProcess::Datagram> SimProcess::datagrams()
{
    pump();
    return trace;
}

QString SimProcess::standardError()
{
    pump();
    return stderrText;
}

// The index outlives the single checks, so each line is matched once however often the condition
// runs. It starts at zero, so a line read before the call counts too.
bool SimProcess::waitForLine(const QRegularExpression &re, int timeoutMs, QString *line)
{
    int checked = 0;
    return waitFor(
            [&] {
                for (; checked < allLines.size(); ++checked) {
                    if (re.match(allLines.at(checked)).hasMatch()) {
                        if (line)
                            *line = allLines.at(checked);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
}

bool SimProcess::waitForReceived(std::function<bool(const QByteArray &)> pred, int timeoutMs,
                                 QByteArray *match)
{
    return waitForDatagram(false, pred, timeoutMs, match);
}

bool SimProcess::waitForSent(std::function<bool(const QByteArray &)> pred, int timeoutMs,
                             QByteArray *match)
{
    return waitForDatagram(true, pred, timeoutMs, match);
}

// Scans the trace as waitForLine() scans the lines, from the oldest entry on; the datagram found
// is copied to match if that is given.
bool SimProcess::waitForDatagram(bool outgoing, const std::function<bool(const QByteArray &)> &pred,
                                 int timeoutMs, QByteArray *match)
{
    int checked = 0;
    return waitFor(
            [&] {
                for (; checked < trace.size(); ++checked) {
                    const Datagram &datagram = trace.at(checked);
                    if (datagram.outgoing == outgoing && pred(datagram.data)) {
                        if (match)
                            *match = datagram.data;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
}

// Pumps first, so output already waiting in the pipe is forgotten too instead of appearing as new.
// Ports, units and an unfinished line are kept.
void SimProcess::clear()
{
    pump();
    allLines.clear();
    trace.clear();
}

// Does nothing unless the simulator is running. The wait of up to 1 s pushes the bytes into the
// pipe even if no event loop runs afterwards.
void SimProcess::writeLine(const QString &line)
{
    if (proc.state() != QProcess::Running)
        return;
    proc.write(line.toUtf8() + '\n');
    proc.waitForBytesWritten(1000);
}

// A simulator that ended earlier still yields its exit code; -2 is returned only if none was ever
// started.
int SimProcess::stop()
{
    if (proc.state() == QProcess::NotRunning) {
        if (!everStarted)
            return -2;
        pump();
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }
    proc.terminate();
    // Waiting through waitFor() keeps emptying the pipes, so a simulator that prints a lot while
    // ending cannot block on a full one.
    if (!waitFor([this] { return proc.state() == QProcess::NotRunning; }, 10000)) {
        proc.kill();
        proc.waitForFinished(5000);
        pump();
        return -1;
    }
    pump();
    return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
}

bool SimProcess::isRunning() const
{
    return proc.state() != QProcess::NotRunning;
}

int SimProcess::exitCode() const
{
    if (proc.state() != QProcess::NotRunning || proc.exitStatus() != QProcess::NormalExit)
        return -1;
    return proc.exitCode();
}

} // namespace TestSupport
