#pragma once

// One unit's part of a dormikon-cli run: its own channel on the run's one
// command socket (units run side by side, each one request at a time), the
// command's requests and jobs through it, and its result.

#include "clioptions.h"
#include "firmwaretransfer.h"
#include "unitresult.h"
#include "versioncommand.h"

#include <QJsonObject>
#include <QObject>

#include <memory>

class CliOutput;
class CommandChannel;
class CommandSession;
class UnitJobBase;

class UnitJob : public QObject
{
    Q_OBJECT

public:
    struct Target
    {
        QString label; // how the operator named it
        QString host;
        quint16 port = 0;
        quint16 deviceId = 0;
        quint32 pin = 0;
        int hardwareType = -1; // from the unit's registration; -1 when none was seen
        // The ID of its registration, or the one given for it; -1 when neither.
        int registeredId = -1;
    };

    // `session` carries the requests and reports the units' registrations
    // (restart waits, following a unit to its new address).
    UnitJob(const CliOptions &options, const Target &target, CommandSession *session,
            CliOutput *output, QObject *parent = nullptr);
    ~UnitJob() override;

    void start();
    // Ends the running request at once; nothing more is sent.
    void cancel();
    // What is known now, for a summary that cannot wait for the end.
    UnitResult interruptedResult() const;
    const Target &target() const { return unit; }

signals:
    void finished(const UnitResult &result);
    // The unit took new settings and registers from `endpoint` ("HOST:PORT")
    // from now on.
    void moved(const QString &endpoint);

private:
    void execute(const QByteArray &request,
                 std::function<void(qint32 error, const QByteArray &answer)> handler);
    void finish();
    void fail(const Protocol::CommandFailure &failure);

    // The unit's version answer, then `then`; a failure ends the job.
    void queryVersion(std::function<void(const Protocol::VersionReport &version)> then);
    void runVersion();
    void runControl();
    // The unit's settings, then `then`; a failure ends the job.
    void readSettings(std::function<void(const Protocol::NetSettingsForm &form)> then);
    void runSettingsRead();
    void runSettingsWrite();
    // The settings this unit gets: the shared ones with its own from the
    // mapping file over them; false (the unit skipped) when it is not there.
    bool unitSettings(const QString &serial, QJsonObject *settings);
    void writeUnitSettings(const QJsonObject &settings);
    void writeSettings(const Protocol::NetSettingsForm &form);
    // Reads the settings back from where the unit went and compares them
    // with what was written, key by key.
    void readBack(const Protocol::NetSettingsForm &written);
    void skip(const QString &reason);
    void dryRunFirmware();
    void runMac();
    void runFirmware();
    void firmwareProgress();

    const CliOptions &options;
    Target unit;
    CommandSession *session;
    CliOutput *output;
    std::unique_ptr<CommandChannel> channel;
    std::unique_ptr<FirmwareTransfer> transfer;
    // The settings write or MAC change running.
    UnitJobBase *job = nullptr;
    UnitResult result;
    bool cancelled = false;
    bool done = false;

    // Firmware progress.
    FirmwareTransfer::Stage stage = FirmwareTransfer::Stage::Idle;
    int written = 0;
    int verified = 0;
    int waitSeconds = 0;
    int lastMilestone = -1;
};
