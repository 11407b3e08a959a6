#pragma once

// One dormikon-cli run: the session on the command port (registrations and
// every unit's requests through its one socket), the units to work on (named,
// listed, found by ID or every one that registers), at most --parallel of
// them at a time, their results and the summary.

#include "clioptions.h"
#include "clireport.h"
#include "inventory.h"
#include "rollout.h"
#include "unitjob.h"
#include "unitresult.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>

class CliOutput;
class CommandSession;
struct UnitRegistration;

class CliRunner : public QObject
{
    Q_OBJECT

public:
    CliRunner(const CliOptions &options, CliOutput *output, QObject *parent = nullptr);
    ~CliRunner() override;

    void start();
    // Ctrl+C: the first cancels every unit cleanly and waits for them; a
    // second ends at once with what is known.
    void interrupt();

signals:
    void done(int exitCode);

private:
    bool startSession();
    void onRegistration(const UnitRegistration &registration);
    void enqueue(const UnitJob::Target &target);
    void schedule();
    void onJobFinished(UnitJob *job, const UnitResult &result);
    void report(const UnitResult &result);
    void notFound(const QString &label, const QString &why);
    // A unit that does not go: its result, counted as skipped.
    void skipUnit(const UnitJob::Target &target, const QString &reason);
    // The run ends before the units: a message, and the exit code.
    void endEarly(const QString &message, ExitCode code);
    void listImages();
    void maybeFinish();
    void finishRun();

    const CliOptions &options;
    CliOutput *output;
    std::unique_ptr<CommandSession> session;
    QList<UnitJob::Target> queue;
    QList<UnitJob *> running;
    QList<UnitResult> results;
    QSet<QString> seen; // host:port of the units found by --all, and where they went
    QMap<quint16, QString> awaitedIds; // id:N units not registered yet
    QMap<quint16, UnitName> awaitedNames; // their names, with their own ID and PIN
    CliReport record; // --report
    Inventory inventory; // listen --inventory
    Rollout rollout;
    QTimer waitTimer; // --all, id:N and the listening duration
    bool discovering = false;
    int interrupts = 0;
    bool ended = false;
    int registrationCount = 0;
};
