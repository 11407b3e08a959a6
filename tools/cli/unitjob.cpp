#include "unitjob.h"

#include "carriedimage.h"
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
#include "tooltext.h"
#include "versioncommand.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Protocol;

namespace {

// Taken afresh for each request that is built, so a settings write does not reuse the time of the
// read before it.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// These names go out as "stage" in the JSON progress events, so changing one changes the output
// that scripts see. The switch has no default, which lets the compiler point out a stage that was
// added without a name.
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
        fail(CommandFailure::badAnswer(ToolText::pick("no command port for the unit's commands",
                                                      "нет порта команд для команд домофона")));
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
    case CliOptions::Command::Images:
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

// Gives a picture of a job that may still be running, and works on a copy so that the job's own
// result stays as it is. A job that is not done and has no failure yet is shown as cancelled.
UnitResult UnitJob::interruptedResult() const
{
    UnitResult interrupted = result;
    if (!done && !interrupted.failure)
        interrupted.failure = CommandFailure::transport(CommandCancelled);
    // Asked from the transfer directly, because the job's own result receives this value no
    // earlier than finish().
    if (transfer)
        interrupted.mayBeInBootloader = transfer->mayBeInBootloader();
    return interrupted;
}

// The commands' requests go through here, except the settings write itself and the firmware
// transfer. After a cancel the handler is not called; the job fails instead, so callers must not
// count on the handler for clean-up.
void UnitJob::execute(const QByteArray &request,
                      std::function<void(qint32 error, const QByteArray &answer)> handler)
{
    if (cancelled) {
        fail(CommandFailure::transport(CommandCancelled));
        return;
    }
    channel->execute(unit.host, unit.port, request, this, std::move(handler));
}

void UnitJob::skip(const QString &reason)
{
    result.skipped = reason;
    result.human = reason;
    finish();
}

// Ends the job, so callers return right after it. The failure is stored first because finish()
// sends the result out.
void UnitJob::fail(const CommandFailure &failure)
{
    result.failure = failure;
    finish();
}

// Several paths can lead here, for instance a cancel and a late answer; the done flag lets the
// first one through and ignores the others.
void UnitJob::finish()
{
    if (done)
        return;
    done = true;
    if (transfer)
        result.mayBeInBootloader = transfer->mayBeInBootloader();
    // The progress display is closed before the signal, and the signal comes last, when the result
    // is complete.
    output->progressDone(unit.label);
    emit finished(result);
}

void UnitJob::queryVersion(std::function<void(const VersionReport &version)> then)
{
    execute(versionRequest(unit.deviceId, unit.pin, now()),
            [this, then](qint32 error, const QByteArray &answer) {
                const CommandResult<VersionReport> report = readVersionAnswer(error, answer);
                if (!report) {
                    fail(report.failure());
                    return;
                }
                then(report.value());
            });
}

void UnitJob::runVersion()
{
    queryVersion([this](const VersionReport &v) {
        result.fields = {
                {QStringLiteral("type"), int(v.info.hardwareType)},
                {QStringLiteral("version"),
                 QStringLiteral("%1.%2").arg(v.info.versionMajor).arg(v.info.versionMinor)},
                {QStringLiteral("model"), v.typeVersion},
                {QStringLiteral("processor"), v.processorModel},
                {QStringLiteral("serial"), v.serialNumber}};
        result.human =
                ToolText::pick("%1, processor %2, serial %3", "%1, процессор %2, серийный номер %3")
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
                    result.human =
                            ToolText::pick("done; on: %1", "выполнено; включено: %1")
                                    .arg(on.isEmpty() ? ToolText::pick("nothing", "ничего") : on);
                } else {
                    result.human = ToolText::pick("done (no status in the answer)",
                                                  "выполнено (состояния в ответе нет)");
                }
                finish();
            });
}

void UnitJob::readSettings(std::function<void(const NetSettingsForm &form)> then)
{
    execute(settingsReadRequest(unit.deviceId, unit.pin, now()),
            [this, then](qint32 error, const QByteArray &answer) {
                const CommandResult<NetSettingsRecord> record = readSettingsAnswer(error, answer);
                if (!record) {
                    fail(record.failure());
                    return;
                }
                then(formFromRecord(record.value()));
            });
}

void UnitJob::runSettingsRead()
{
    readSettings([this](const NetSettingsForm &form) {
        const QJsonObject settings = SettingsJson::fromForm(form);
        result.fields.insert(QStringLiteral("settings"), settings);
        result.human = QString::fromUtf8(
                QJsonDocument(settings).toJson(QJsonDocument::Indented).trimmed());
        finish();
    });
}

void UnitJob::runSettingsWrite()
{
    if (!options.identities.needsSerial()) {
        QJsonObject settings;
        if (unitSettings(QString(), &settings))
            writeUnitSettings(settings);
        return;
    }
    // Some units are named in the mapping file by serial number: the
    // version answer tells this one's.
    if (options.dryRun) {
        skip(ToolText::pick("would query its version for its serial number, then get its "
                            "settings from the mapping file",
                            "запросил бы версию ради серийного номера, затем получил бы "
                            "настройки из файла соответствия"));
        return;
    }
    queryVersion([this](const VersionReport &version) {
        result.fields.insert(QStringLiteral("serial"), version.serialNumber);
        QJsonObject settings;
        if (unitSettings(version.serialNumber, &settings))
            writeUnitSettings(settings);
    });
}

bool UnitJob::unitSettings(const QString &serial, QJsonObject *settings)
{
    *settings = options.settings;
    if (options.identities.isEmpty())
        return true;
    const int id = unit.registeredId;
    if (id < 0 && serial.isEmpty()) {
        skip(ToolText::pick("skipped: its ID is not known for the mapping file (name it id:N or "
                            "give its --id)",
                            "пропущен: его ID для файла соответствия неизвестен (назовите его "
                            "id:N или укажите --id)"));
        return false;
    }
    const std::optional<QJsonObject> own = options.identities.find(id, serial);
    if (!own) {
        skip(serial.isEmpty() ? ToolText::pick("skipped: ID %1 is not in the mapping file",
                                               "пропущен: ID %1 нет в файле соответствия")
                                        .arg(id)
                              : ToolText::pick("skipped: neither ID %1 nor serial number %2 is "
                                               "in the mapping file",
                                               "пропущен: ни ID %1, ни серийного номера %2 нет "
                                               "в файле соответствия")
                                        .arg(id)
                                        .arg(serial));
        return false;
    }
    for (auto it = own->begin(); it != own->end(); ++it)
        settings->insert(it.key(), it.value());
    return true;
}

void UnitJob::writeUnitSettings(const QJsonObject &settings)
{
    // With the unit's type known from its registration, the file is held to
    // that type's ranges before anything is sent; without it, to the widest.
    QString refusal;
    if (unit.hardwareType >= 0
        && !SettingsJson::checkForType(settings, quint8(unit.hardwareType), &refusal)) {
        fail(CommandFailure::invalid(refusal));
        return;
    }
    if (options.dryRun) {
        QStringList given;
        for (auto it = settings.begin(); it != settings.end(); ++it)
            given << QStringLiteral("%1=%2").arg(
                    it.key(),
                    QString::fromUtf8(QJsonDocument(QJsonArray {it.value()})
                                              .toJson(QJsonDocument::Compact)
                                              .mid(1)
                                              .chopped(1)));
        result.fields.insert(QStringLiteral("settings"), settings);
        skip(ToolText::pick("would get %1", "получил бы %1").arg(given.join(QLatin1Char(' '))));
        return;
    }
    if (SettingsJson::complete(settings)) {
        writeSettings(SettingsJson::apply(settings, NetSettingsForm()));
        return;
    }
    // The keys that the file leaves out keep the unit's current values.
    readSettings([this, settings](const NetSettingsForm &current) {
        const NetSettingsForm form = SettingsJson::apply(settings, current);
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
        fail(CommandFailure::invalid(SettingsJson::problemText(*problem, form)));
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
        emit this->moved(QStringLiteral("%1:%2").arg(moved.host).arg(moved.port));
        result.fields.insert(QStringLiteral("followed"), false);
    });
    connect(write, &SettingsWriteJob::finished, this,
            [this, write, form](const CommandStatus &status) {
                if (!status) {
                    fail(status.failure());
                    return;
                }
                if (!write->followed()) {
                    // Written, but lost: nothing is known of the unit now.
                    fail(CommandFailure::transport(
                            CommandTimeout,
                            ToolText::pick("settings written, but the unit did not register "
                                           "from its new address %1:%2 within %3 s",
                                           "настройки записаны, но домофон не зарегистрировался "
                                           "с нового адреса %1:%2 за %3 с")
                                    .arg(unit.host)
                                    .arg(unit.port)
                                    .arg(options.waitSeconds)));
                    return;
                }
                result.fields.insert(QStringLiteral("followed"), true);
                readBack(form);
            });
    write->start();
}

void UnitJob::readBack(const NetSettingsForm &written)
{
    readSettings([this, written](const NetSettingsForm &form) {
        const QJsonObject wanted = SettingsJson::fromForm(written);
        const QJsonObject read = SettingsJson::fromForm(form);
        QStringList differing;
        for (const QString &key : SettingsJson::keys()) {
            if (wanted.value(key) != read.value(key))
                differing << QStringLiteral("%1 (%2 / %3)")
                                     .arg(key, wanted.value(key).toVariant().toString(),
                                          read.value(key).toVariant().toString());
        }
        result.fields.insert(QStringLiteral("readBack"), read);
        if (!differing.isEmpty()) {
            fail(CommandFailure::verification(
                    ToolText::pick("the settings read back differ from those written (written / "
                                   "read): %1",
                                   "прочитанные настройки отличаются от записанных (записано / "
                                   "прочитано): %1")
                            .arg(differing.join(QStringLiteral(", ")))));
            return;
        }
        result.human = ToolText::pick("settings written and read back; the unit registered "
                                      "from %1:%2",
                                      "настройки записаны и прочитаны обратно; домофон "
                                      "зарегистрировался с %1:%2")
                               .arg(unit.host)
                               .arg(unit.port);
        finish();
    });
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
            result.human = ToolText::pick("MAC address %1", "MAC адрес %1").arg(macText);
        finish();
    });
    change->start();
}

void UnitJob::dryRunFirmware()
{
    if (unit.hardwareType < 0) {
        skip(ToolText::pick("would query its version and load the image for its hardware type "
                            "if the unit's is older",
                            "запросил бы версию и загрузил бы прошивку для его типа "
                            "оборудования, если у домофона она старее"));
        return;
    }
    const CarriedImage image = CarriedImage::forType(quint8(unit.hardwareType));
    const CommandResult<QByteArray> bytes = image.load();
    skip(ToolText::pick("would load %1 (version %2) if the unit's is older%3",
                        "загрузил бы %1 (версия %2), если у домофона она старее%3")
                 .arg(QFileInfo(image.path()).fileName(), CarriedImage::versionText(bytes.value()),
                      options.force ? ToolText::pick(" or --force", " или --force") : QString()));
}

void UnitJob::runFirmware()
{
    // A unit whose type its registration gave, and for which this build
    // carries no image, is not touched.
    if (unit.hardwareType >= 0 && !CarriedImage::forType(quint8(unit.hardwareType)).load()) {
        skip(ToolText::pick("skipped: this build carries no firmware image for hardware type %1",
                            "пропущен: в этой сборке нет прошивки для типа оборудования %1")
                     .arg(unit.hardwareType));
        return;
    }
    if (options.dryRun) {
        dryRunFirmware();
        return;
    }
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
        if (!status) {
            result.failure = status.failure();
        } else if (transfer->declined()) {
            result.skipped =
                    ToolText::pick("not loaded: %1 (--force loads it all the same)",
                                   "не загружена: %1 (--force загрузит всё равно)")
                            .arg(result.fields.value(QStringLiteral("question")).toString());
            result.human = result.skipped;
        } else {
            result.human =
                    ToolText::pick("%1 %2 chunks written and verified: %3",
                                   "%1: записано и проверено блоков: %2. %3")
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
        human = ToolText::pick("writing %1/%2", "запись %1/%2").arg(written).arg(chunks);
        mark = 100 + (chunks > 0 ? 4 * written / chunks : 0);
        break;
    case FirmwareTransfer::Stage::Verifying:
        human = ToolText::pick("verifying %1/%2", "проверка %1/%2").arg(verified).arg(chunks);
        mark = 200 + (chunks > 0 ? 4 * verified / chunks : 0);
        break;
    case FirmwareTransfer::Stage::WaitingOn:
    case FirmwareTransfer::Stage::WaitingOff:
        human = waitSeconds > 0
                ? ToolText::pick("waiting for the restart, %1 s", "ожидание перезапуска, %1 с")
                          .arg(waitSeconds)
                : ToolText::pick("waiting for the restart", "ожидание перезапуска");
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
