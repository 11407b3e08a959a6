#pragma once

// Runs the door-phone simulator as a child process for a test and reads its
// trace: the ready line, the datagrams it sent and received, and its other
// lines. Every wait keeps the calling thread's Qt events flowing, so a window
// or a thread of the same test goes on working meanwhile.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

namespace TestSupport {

class SimProcess
{
public:
    // One datagram of the trace.
    struct Datagram
    {
        bool outgoing = false; // sent by the simulator
        QString host;
        quint16 port = 0;
        QByteArray data;
        int unit = 0; // the unit's number with --units, 0 for a lone unit
    };

    // One unit of a --units run, from its identity and ready lines.
    struct Unit
    {
        int number = 0; // 1..N
        quint16 id = 0;
        QString pin;
        QByteArray mac;
        QString fault; // none, silent, refusing or slow
        QString host;
        quint16 commandPort = 0;
        quint16 soundPort = 0;
    };

    SimProcess();
    ~SimProcess(); // stops the simulator
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts the simulator with these arguments and waits for its ready line
    // (with --units, for '# ready units N').
    // False when it does not start, exits or stays silent; see errorText().
    bool start(const QStringList &args, int timeoutMs = 10000);
    // The bound ports (following a move after a settings write).
    quint16 commandPort() const { return cmdPort; }
    quint16 soundPort() const { return sndPort; }
    QString commandHost() const { return cmdHost; }
    // The units of a --units run by number (following their moves), and how
    // many the ready line counted.
    QMap<int, Unit> units();
    int unitCount() const { return readyUnits; }

    // Everything read so far; they read whatever output is available first.
    QStringList lines();
    QList<QByteArray> received(); // datagrams that reached the simulator
    QList<QByteArray> sent(); // datagrams that the simulator sent
    QList<Datagram> datagrams(); // both, in trace order
    QString standardError(); // its standard error so far

    // Wait for a line (of all lines so far, oldest first) that matches.
    bool waitForLine(const QRegularExpression &re, int timeoutMs, QString *line = nullptr);
    // Wait for a received or sent datagram (of all so far) that satisfies pred.
    bool waitForReceived(std::function<bool(const QByteArray &)> pred, int timeoutMs,
                         QByteArray *match = nullptr);
    bool waitForSent(std::function<bool(const QByteArray &)> pred, int timeoutMs,
                     QByteArray *match = nullptr);
    // Forgets the lines and datagrams read so far (waits then see only new ones).
    void clear();

    void writeLine(const QString &line);
    // SIGTERM, wait for the end (then SIGKILL after 10 s); the exit code, or -1
    // when it crashed or was killed, -2 when it was not running.
    int stop();
    bool isRunning() const;
    // Exit code once it has ended by itself (-1 while running or after a crash).
    int exitCode() const;
    QString errorText() const { return lastError; }

    QProcess &process() { return proc; }

private:
    void pump();
    void parseLine(const QString &line);
    void parseUnitLine(int number, const QString &line);
    // A datagram line ('> ' or '< '); false for any other.
    bool parseDatagram(const QString &line, int unit);
    bool waitFor(const std::function<bool()> &condition, int timeoutMs);
    // Wait for a datagram of that direction (of all so far) that satisfies pred.
    bool waitForDatagram(bool outgoing, const std::function<bool(const QByteArray &)> &pred,
                         int timeoutMs, QByteArray *match);

    QProcess proc;
    QByteArray partial;
    QStringList allLines;
    QList<Datagram> trace;
    QString stderrText;
    quint16 cmdPort = 0;
    quint16 sndPort = 0;
    QString cmdHost;
    QMap<int, Unit> unitMap;
    int readyUnits = 0;
    QString lastError;
    bool everStarted = false;
};

} // namespace TestSupport
