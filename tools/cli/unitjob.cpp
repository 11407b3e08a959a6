#include "unitjob.h"

#include "clioutput.h"
#include "commandchannel.h"
#include "commandsession.h"
#include "controlcommand.h"
#include "macchangejob.h"
#include "maccommand.h"
#include "registrationreport.h"
#include "serverudp.h"
#include "settingsjson.h"
#include "settingswritejob.h"
#include "versioncommand.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>

using namespace Protocol;

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString stageName(FirmwareTransfer::Stage stage)
{
    switch (stage) {
    case FirmwareTransfer::Stage::Idle:
        return QStringLiteral("idle");
    case FirmwareTransfer::Stage::QueryingVersion:
        return QStringLiteral("version");
    case FirmwareTransfer::Stage::Asking:
        return QStringLiteral("question");
    case FirmwareTransfer::Stage::SwitchingOn:
        return QStringLiteral("bootloader-on");
    case FirmwareTransfer::Stage::WaitingOn:
        return QStringLiteral("restart-wait-on");
    case FirmwareTransfer::Stage::Writing:
        return QStringLiteral("writing");
    case FirmwareTransfer::Stage::Verifying:
        return QStringLiteral("verifying");
    case FirmwareTransfer::Stage::SwitchingOff:
        return QStringLiteral("bootloader-off");
    case FirmwareTransfer::Stage::WaitingOff:
        return QStringLiteral("restart-wait-off");
    case FirmwareTransfer::Stage::Finished:
        return QStringLiteral("finished");
    }
    return QString();
}

} // namespace

UnitJob::UnitJob(const CliOptions &options, const Target &target, CommandSession *session,
                 CliOutput *output, QObject *parent)
    : QObject(parent)
    , options(options)
    , unit(target)
    , session(session)
    , output(output)
{
    result.unit = target.label;
    result.command = commandName(options.command);
}

UnitJob::~UnitJob()
{
    transfer.reset();
    delete job;
    job = nullptr;
    if (channel)
        channel->cancel();
    channel.reset();
}

void UnitJob::start()
{
    channel.reset(session ? session->openChannel(nullptr) : nullptr);
    if (!channel) {
        fail(CommandFailure::badAnswer(QStringLiteral("no command port for the unit's commands")));
        return;
    }
    switch (options.command) {
    case CliOptions::Command::Version:
        runVersion();
        break;
    case CliOptions::Command::Control:
        runControl();
        break;
    case CliOptions::Command::SettingsRead:
        runSettingsRead();
        break;
    case CliOptions::Command::SettingsWrite:
        runSettingsWrite();
        break;
    case CliOptions::Command::Mac:
        runMac();
        break;
    case CliOptions::Command::Firmware:
        runFirmware();
        break;
    case CliOptions::Command::Listen:
        finish();
        break;
    }
}

void UnitJob::cancel()
{
    if (done)
        return;
    cancelled = true;
    if (transfer) {
        transfer->cancel();
        return;
    }
    if (auto *write = qobject_cast<SettingsWriteJob *>(job);
        write && !write->newUnit().host.isEmpty()) {
        // The write itself succeeded; the unit is just not followed further.
        job->deleteLater();
        job = nullptr;
        finish();
        return;
    }
    if (channel)
        channel->cancel();
}

UnitResult UnitJob::interruptedResult() const
{
    UnitResult interrupted = result;
    if (!done && !interrupted.failure)
        interrupted.failure = CommandFailure::transport(CommandCancelled);
    if (transfer)
        interrupted.mayBeInBootloader = transfer->mayBeInBootloader();
    return interrupted;
}

void UnitJob::execute(const QByteArray &request,
                      std::function<void(qint32 error, const QByteArray &answer)> handler)
{
    if (cancelled) {
        fail(CommandFailure::transport(CommandCancelled));
        return;
    }
    channel->execute(unit.host, unit.port, request, this, std::move(handler));
}

void UnitJob::fail(const CommandFailure &failure)
{
    result.failure = failure;
    finish();
}

void UnitJob::finish()
{
    if (done)
        return;
    done = true;
    if (transfer)
        result.mayBeInBootloader = transfer->mayBeInBootloader();
    output->progressDone(unit.label);
    emit finished(result);
}

void UnitJob::runVersion()
{
    execute(versionRequest(unit.deviceId, unit.pin, now()),
            [this](qint32 error, const QByteArray &answer) {
                const CommandResult<VersionReport> report = readVersionAnswer(error, answer);
                if (!report) {
                    fail(report.failure());
                    return;
                }
                const VersionReport &v = report.value();
                result.fields = {
                        {QStringLiteral("type"), int(v.info.hardwareType)},
                        {QStringLiteral("version"),
                         QStringLiteral("%1.%2").arg(v.info.versionMajor).arg(v.info.versionMinor)},
                        {QStringLiteral("model"), v.typeVersion},
                        {QStringLiteral("processor"), v.processorModel},
                        {QStringLiteral("serial"), v.serialNumber}};
                result.human = QStringLiteral("%1, processor %2, serial %3")
                                       .arg(v.typeVersion, v.processorModel, v.serialNumber);
                finish();
            });
}

void UnitJob::runControl()
{
    execute(controlRequest(unit.deviceId, unit.pin, options.control, now()),
            [this](qint32 error, const QByteArray &answer) {
                const CommandResult<ControlReport> report = readControlAnswer(error, answer);
                if (!report) {
                    fail(report.failure());
                    return;
                }
                if (report.value().hasStatus) {
                    const QJsonObject status =
                            RegistrationReport::statusJson(report.value().flags());
                    const QString on = RegistrationReport::statusOn(status);
                    result.fields.insert(QStringLiteral("status"), status);
                    result.human = QStringLiteral("done; on: %1")
                                           .arg(on.isEmpty() ? QStringLiteral("nothing") : on);
                } else {
                    result.human = QStringLiteral("done (no status in the answer)");
                }
                finish();
            });
}

void UnitJob::runSettingsRead()
{
    execute(settingsReadRequest(unit.deviceId, unit.pin, now()),
            [this](qint32 error, const QByteArray &answer) {
                const CommandResult<NetSettingsRecord> record = readSettingsAnswer(error, answer);
                if (!record) {
                    fail(record.failure());
                    return;
                }
                const QJsonObject settings = SettingsJson::fromForm(formFromRecord(record.value()));
                result.fields.insert(QStringLiteral("settings"), settings);
                result.human = QString::fromUtf8(
                        QJsonDocument(settings).toJson(QJsonDocument::Indented).trimmed());
                finish();
            });
}

void UnitJob::runSettingsWrite()
{
    // With the unit's type known from its registration, the file is held to
    // that type's ranges before anything is sent; without it, to the widest.
    QString refusal;
    if (unit.hardwareType >= 0
        && !SettingsJson::checkForType(options.settings, quint8(unit.hardwareType), &refusal)) {
        fail(CommandFailure::invalid(refusal));
        return;
    }
    if (SettingsJson::complete(options.settings)) {
        writeSettings(SettingsJson::apply(options.settings, NetSettingsForm()));
        return;
    }
    // The keys that the file leaves out keep the unit's current values.
    execute(settingsReadRequest(unit.deviceId, unit.pin, now()),
            [this](qint32 error, const QByteArray &answer) {
                const CommandResult<NetSettingsRecord> record = readSettingsAnswer(error, answer);
                if (!record) {
                    fail(record.failure());
                    return;
                }
                const NetSettingsForm form =
                        SettingsJson::apply(options.settings, formFromRecord(record.value()));
                QString refusal;
                if (!SettingsJson::checkAfterRead(form, &refusal)) {
                    fail(CommandFailure::invalid(refusal));
                    return;
                }
                writeSettings(form);
            });
}

void UnitJob::writeSettings(const NetSettingsForm &form)
{
    if (const std::optional<NetSettingsProblem> problem = checkNetSettings(form)) {
        fail(problem->failure());
        return;
    }
    if (cancelled) {
        fail(CommandFailure::transport(CommandCancelled));
        return;
    }
    result.fields.insert(QStringLiteral("settings"), SettingsJson::fromForm(form));
    auto *write = new SettingsWriteJob(channel.get(), session,
                                       {unit.host, unit.port, unit.deviceId, unit.pin},
                                       recordFromForm(form), options.waitSeconds * 1000, this);
    job = write;
    connect(write, &SettingsWriteJob::moved, this, [this](const UnitAddress &moved) {
        // As the window does: the unit's new address, port, ID and PIN from
        // now on; the unit restarts and registers from there.
        unit.host = moved.host;
        unit.port = moved.port;
        unit.deviceId = moved.deviceId;
        unit.pin = moved.pin;
        result.fields.insert(QStringLiteral("newUnit"),
                             QStringLiteral("%1:%2").arg(moved.host).arg(moved.port));
        result.fields.insert(QStringLiteral("followed"), false);
        result.human = QStringLiteral("settings written; the unit moves to %1:%2")
                               .arg(moved.host)
                               .arg(moved.port);
    });
    connect(write, &SettingsWriteJob::finished, this, [this, write](const CommandStatus &status) {
        if (!status) {
            fail(status.failure());
            return;
        }
        if (write->followed()) {
            result.fields.insert(QStringLiteral("followed"), true);
            result.human = QStringLiteral("settings written; the unit registered from %1:%2")
                                   .arg(unit.host)
                                   .arg(unit.port);
        } else {
            result.human += QStringLiteral(" (no registration from there within %1 s)")
                                    .arg(options.waitSeconds);
        }
        finish();
    });
    write->start();
}

void UnitJob::runMac()
{
    const QString macText = QString::fromLatin1(options.mac.toHex(':').toUpper());
    auto *change = new MacChangeJob(channel.get(), {unit.host, unit.port, unit.deviceId, unit.pin},
                                    options.mac, this);
    job = change;
    connect(change, &MacChangeJob::finished, this, [this, macText](const CommandStatus &status) {
        result.fields.insert(QStringLiteral("mac"), macText);
        if (!status)
            result.failure = status.failure();
        else
            result.human = QStringLiteral("MAC address %1").arg(macText);
        finish();
    });
    change->start();
}

void UnitJob::runFirmware()
{
    transfer = std::make_unique<FirmwareTransfer>(channel.get());
    transfer->watchRegistrations(session->server());
    connect(transfer.get(), &FirmwareTransfer::questionAsked, this,
            [this](const FirmwareTransfer::Question &q) {
                const bool recommended =
                        q.recommendation == FirmwareTransfer::Recommendation::UnitOlder
                        || q.recommendation == FirmwareTransfer::Recommendation::BootloaderMode;
                result.fields.insert(QStringLiteral("type"), int(q.hardwareType));
                result.fields.insert(QStringLiteral("unitVersion"),
                                     QStringLiteral("%1.%2").arg(q.unitMajor).arg(q.unitMinor));
                result.fields.insert(QStringLiteral("imageVersion"),
                                     QStringLiteral("%1.%2").arg(q.imageMajor).arg(q.imageMinor));
                result.fields.insert(QStringLiteral("question"), q.line);
                transfer->answerQuestion(recommended || options.force);
            });
    connect(transfer.get(), &FirmwareTransfer::stageChanged, this,
            [this](FirmwareTransfer::Stage s) {
                stage = s;
                waitSeconds = 0;
                if (s != FirmwareTransfer::Stage::Finished)
                    firmwareProgress();
            });
    connect(transfer.get(), &FirmwareTransfer::progress, this,
            [this](FirmwareTransfer::Bar bar, int value) {
                switch (bar) {
                case FirmwareTransfer::Bar::Write:
                    written = value;
                    break;
                case FirmwareTransfer::Bar::Verify:
                    verified = value;
                    break;
                default:
                    waitSeconds = value;
                    break;
                }
                firmwareProgress();
            });
    connect(transfer.get(), &FirmwareTransfer::finished, this, [this](const CommandStatus &status) {
        result.fields.insert(QStringLiteral("chunks"), transfer->chunkCount());
        result.fields.insert(QStringLiteral("written"), written);
        result.fields.insert(QStringLiteral("verified"), verified);
        result.fields.insert(QStringLiteral("skipped"), transfer->declined());
        if (!status) {
            result.failure = status.failure();
        } else if (transfer->declined()) {
            result.human = QStringLiteral("not loaded: %1 (--force loads it all the same)")
                                   .arg(result.fields.value(QStringLiteral("question")).toString());
        } else {
            result.human =
                    QStringLiteral("%1 %2 chunks written and verified: %3")
                            .arg(result.fields.value(QStringLiteral("imageVersion")).toString())
                            .arg(transfer->chunkCount())
                            .arg(FirmwareTransfer::successText());
        }
        finish();
    });
    transfer->start({unit.host, unit.port, unit.deviceId, unit.pin});
}

void UnitJob::firmwareProgress()
{
    const int chunks = transfer->chunkCount();
    QString human;
    bool milestone = false;
    int mark = 0;
    switch (stage) {
    case FirmwareTransfer::Stage::Writing:
        human = QStringLiteral("writing %1/%2").arg(written).arg(chunks);
        mark = 100 + (chunks > 0 ? 4 * written / chunks : 0);
        break;
    case FirmwareTransfer::Stage::Verifying:
        human = QStringLiteral("verifying %1/%2").arg(verified).arg(chunks);
        mark = 200 + (chunks > 0 ? 4 * verified / chunks : 0);
        break;
    case FirmwareTransfer::Stage::WaitingOn:
    case FirmwareTransfer::Stage::WaitingOff:
        human = waitSeconds > 0 ? QStringLiteral("waiting for the restart, %1 s").arg(waitSeconds)
                                : QStringLiteral("waiting for the restart");
        mark = 10 * int(stage);
        break;
    default:
        human = stageName(stage);
        mark = 10 * int(stage);
        break;
    }
    milestone = mark != lastMilestone;
    lastMilestone = mark;
    const QJsonObject object {{QStringLiteral("event"), QStringLiteral("progress")},
                              {QStringLiteral("unit"), unit.label},
                              {QStringLiteral("stage"), stageName(stage)},
                              {QStringLiteral("written"), written},
                              {QStringLiteral("verified"), verified},
                              {QStringLiteral("chunks"), chunks}};
    output->progress(unit.label, object, QStringLiteral("%1: %2").arg(unit.label, human),
                     milestone);
}
