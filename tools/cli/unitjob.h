#pragma once

// One unit's part of a dormikon-cli run: its own command server on a free
// local port (so units run side by side, each one request at a time), the
// command's requests through the typed channel, and its result.

#include "clioptions.h"
#include "firmwaretransfer.h"
#include "unitresult.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

#include <memory>

class CliOutput;
class CommandChannel;
class ServerUDP;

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
    };

    // `listener` receives the units' registrations (restart waits, following
    // a unit to its new address); it may be null.
    UnitJob(const CliOptions &options, const Target &target, ServerUDP *listener, CliOutput *output,
            QObject *parent = nullptr);
    ~UnitJob() override;

    void start();
    // Ends the running request at once; nothing more is sent.
    void cancel();
    // What is known now, for a summary that cannot wait for the end.
    UnitResult interruptedResult() const;
    const Target &target() const { return unit; }

signals:
    void finished(const UnitResult &result);

private:
    void execute(const QByteArray &request,
                 std::function<void(qint32 error, const QByteArray &answer)> handler);
    void finish();
    void fail(const Protocol::CommandFailure &failure);

    void runVersion();
    void runControl();
    void runSettingsRead();
    void runSettingsWrite();
    void writeSettings(const Protocol::NetSettingsForm &form);
    void followUnit(const Protocol::NetSettingsForm &form);
    void runMac();
    // Deletes the workstation's ARP entry for `host`, then runs `then`.
    void flushArpEntry(const QString &host, std::function<void()> then);
    void runFirmware();
    void firmwareProgress();

    const CliOptions &options;
    Target unit;
    ServerUDP *listener;
    CliOutput *output;
    std::unique_ptr<ServerUDP> server;
    std::unique_ptr<CommandChannel> channel;
    std::unique_ptr<FirmwareTransfer> transfer;
    UnitResult result;
    bool cancelled = false;
    bool done = false;

    // Following the unit after a settings write.
    QTimer followTimer;
    QMetaObject::Connection followConnection;

    // Firmware progress.
    FirmwareTransfer::Stage stage = FirmwareTransfer::Stage::Idle;
    int written = 0;
    int verified = 0;
    int waitSeconds = 0;
    int lastMilestone = -1;
};
