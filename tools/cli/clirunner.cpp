#include "clirunner.h"

#include "carriedimages.h"
#include "clioutput.h"
#include "commandsession.h"
#include "packet.h"
#include "registrationreport.h"
#include "tooltext.h"
#include "versioncommand.h"

#include <QHostAddress>
#include <QJsonArray>

#include <algorithm>

using namespace Protocol;

namespace {

QString failureDetail(const CommandFailure &failure)
{
    QStringList details;
    if (failure.kind() == CommandFailure::Kind::Transport)
        details << ToolText::pick("transport code %1", "код связи %1").arg(failure.transportCode());
    if (failure.resultCode() >= 0)
        details << ToolText::pick("result code %1", "код результата %1").arg(failure.resultCode());
    if (failure.chunk() >= 0)
        details << ToolText::pick("chunk %1", "блок %1").arg(failure.chunk());
    return details.isEmpty() ? QString()
                             : QStringLiteral(" (%1)").arg(details.join(QStringLiteral(", ")));
}

} // namespace

CliRunner::CliRunner(const CliOptions &options, CliOutput *output, QObject *parent)
    : QObject(parent)
    , options(options)
    , output(output)
    , rollout(options.rollout)
{
    waitTimer.setSingleShot(true);
}

CliRunner::~CliRunner()
{
    qDeleteAll(running);
    running.clear();
    session.reset();
}

bool CliRunner::startSession()
{
    CommandSession::Settings settings;
    settings.commandPort = options.listenPort;
    settings.soundPort = options.soundPort;
    if (!options.fromHost.isEmpty())
        settings.addressFilter = QHostAddress(options.fromHost);
    settings.listenPort = options.fromPort;
    settings.idFilter = options.listenId;
    settings.schedule = options.schedule;
    session = std::make_unique<CommandSession>(settings);
    if (session->start()) {
        connect(session.get(), &CommandSession::registered, this, &CliRunner::onRegistration);
        return true;
    }
    // Units answer to the command port, the one they register to: without
    // it no command can be run.
    const QString message =
            ToolText::pick("%1. The command port is in use, perhaps by the configurator's "
                           "connection: close it there, or give another port with --port.",
                           "%1. Порт команд занят, возможно подключением конфигуратора: "
                           "отключитесь там или укажите другой порт через --port.")
                    .arg(session->errorText());
    session.reset();
    output->event({{QStringLiteral("event"), QStringLiteral("error")},
                   {QStringLiteral("message"), message},
                   {QStringLiteral("code"), int(ExitCode::Failure)}},
                  ToolText::pick("error: %1", "ошибка: %1").arg(message));
    return false;
}

void CliRunner::endEarly(const QString &message, ExitCode code)
{
    if (!message.isEmpty())
        output->event({{QStringLiteral("event"), QStringLiteral("error")},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("code"), int(code)}},
                      ToolText::pick("error: %1", "ошибка: %1").arg(message));
    ended = true;
    QTimer::singleShot(0, this, [this, code] { emit done(int(code)); });
}

void CliRunner::listImages()
{
    const QList<CarriedImages::Slot> slotList = CarriedImages::list();
    int carried = 0;
    for (const CarriedImages::Slot &slot : slotList) {
        QStringList types;
        for (int type : slot.types)
            types << QString::number(type);
        carried += slot.carried ? 1 : 0;
        output->event(
                CarriedImages::toJson(slot),
                slot.carried
                        ? ToolText::pick("%1  types %2  version %3  %4 bytes",
                                         "%1  типы %2  версия %3  %4 байт")
                                  .arg(slot.file, types.join(QLatin1Char(',')), slot.version)
                                  .arg(slot.size)
                        : ToolText::pick("%1  types %2  not carried", "%1  типы %2  не встроена")
                                  .arg(slot.file, types.join(QLatin1Char(','))));
    }
    output->event({{QStringLiteral("event"), QStringLiteral("images")},
                   {QStringLiteral("carried"), carried},
                   {QStringLiteral("slots"), slotList.size()}},
                  ToolText::pick("%1 of %2 images carried", "встроено прошивок: %1 из %2")
                          .arg(carried)
                          .arg(slotList.size()));
    endEarly(QString(), ExitCode::Success);
}

void CliRunner::start()
{
    if (!options.reportFile.isEmpty()) {
        QString error;
        if (!record.open(options.reportFile, &error)) {
            endEarly(ToolText::pick("--report: cannot write to '%1': %2",
                                    "--report: не удаётся писать в '%1': %2")
                             .arg(options.reportFile, error),
                     ExitCode::Failure);
            return;
        }
        record.start(commandName(options.command), options.arguments);
        output->setRecord(&record);
    }
    if (options.command == CliOptions::Command::Images) {
        listImages();
        return;
    }
    // Before anything is sent: a firmware load needs an image to load.
    if (options.command == CliOptions::Command::Firmware && !CarriedImages::any()) {
        endEarly(ToolText::pick("this build carries no firmware image, so no firmware can be "
                                "loaded; nothing was sent ('dormikon-cli images' lists the "
                                "images)",
                                "в этой сборке нет встроенных прошивок, загружать нечего; "
                                "ничего не отправлено ('dormikon-cli images' перечисляет "
                                "прошивки)"),
                 ExitCode::Failure);
        return;
    }
    if (!startSession()) {
        ended = true;
        QTimer::singleShot(0, this, [this] { emit done(int(ExitCode::Failure)); });
        return;
    }

    if (options.command == CliOptions::Command::Listen) {
        if (options.durationSeconds > 0) {
            connect(&waitTimer, &QTimer::timeout, this, [this] { finishRun(); });
            waitTimer.start(options.durationSeconds * 1000);
        }
        return;
    }

    for (const UnitName &name : options.units) {
        if (name.kind == UnitName::Kind::Id) {
            awaitedIds.insert(name.id, name.text());
            awaitedNames.insert(name.id, name);
            continue;
        }
        UnitJob::Target target;
        target.label = name.text();
        target.host = name.host;
        target.port = name.port;
        target.deviceId = name.requestId.value_or(options.deviceId.value_or(0));
        // An ID given for it is the one it is excluded and mapped by.
        if (name.requestId || options.deviceId)
            target.registeredId = target.deviceId;
        target.pin = pinFromText(name.requestPin.value_or(options.pin.value_or(QString())));
        enqueue(target);
    }
    discovering = options.all;
    if (discovering || !awaitedIds.isEmpty()) {
        connect(&waitTimer, &QTimer::timeout, this, [this] {
            discovering = false;
            const QMap<quint16, QString> missing = awaitedIds;
            awaitedIds.clear();
            for (const QString &label : missing)
                notFound(label,
                         ToolText::pick("did not register within %1 s",
                                        "не зарегистрировался за %1 с")
                                 .arg(options.waitSeconds));
            maybeFinish();
        });
        waitTimer.start(options.waitSeconds * 1000);
    }
    maybeFinish();
}

void CliRunner::onRegistration(const UnitRegistration &registration)
{
    const QString &host = registration.address;
    const quint16 port = registration.port;
    const QByteArray &datagram = registration.datagram;
    const QDateTime &time = registration.time;
    if (options.command == CliOptions::Command::Listen && options.inventory) {
        if (options.count > 0 && inventory.size() >= options.count)
            return;
        inventory.add(host, port, datagram, time);
        if (options.count > 0 && inventory.size() >= options.count)
            finishRun();
        return;
    }
    if (options.command == CliOptions::Command::Listen) {
        // Registrations already queued when the count was reached are not
        // printed.
        if (options.count > 0 && registrationCount >= options.count)
            return;
        output->event(RegistrationReport::toJson(host, port, datagram, time),
                      RegistrationReport::toHuman(host, port, datagram, time));
        if (options.count > 0 && ++registrationCount >= options.count)
            finishRun();
        return;
    }
    if (interrupts > 0)
        return;
    RegistrationInfo info;
    if (!parseRegistration(datagram, &info))
        return;

    UnitJob::Target target;
    target.host = host;
    target.port = port;
    target.deviceId = options.deviceId.value_or(info.header.deviceId);
    target.pin = options.pin ? pinFromText(*options.pin) : info.header.pin;
    target.hardwareType = info.hardwareType;
    target.registeredId = info.header.deviceId;

    const auto found = [&](const QString &label) {
        target.label = label;
        QJsonObject object = RegistrationReport::toJson(host, port, datagram, time);
        object.insert(QStringLiteral("event"), QStringLiteral("unit"));
        object.insert(QStringLiteral("unit"), label);
        const bool bootloader = info.versionMajor == 0 && info.versionMinor == 0;
        object.insert(QStringLiteral("bootloader"), bootloader);
        output->note(
                object,
                ToolText::pick("%1: found at %2:%3, %4%5", "%1: найден на %2:%3, %4%5")
                        .arg(label, host)
                        .arg(port)
                        .arg(typeVersionText(info.hardwareType, info.versionMajor,
                                             info.versionMinor),
                             bootloader ? ToolText::pick(" (in its bootloader)", " (в загрузчике)")
                                        : QString()));
        enqueue(target);
    };
    const auto awaited = awaitedIds.find(info.header.deviceId);
    if (awaited != awaitedIds.end()) {
        const QString label = awaited.value();
        awaitedIds.erase(awaited);
        // A units-file line's own ID and PIN go over the registration's.
        const UnitName name = awaitedNames.take(info.header.deviceId);
        if (name.requestId)
            target.deviceId = *name.requestId;
        if (name.requestPin)
            target.pin = pinFromText(*name.requestPin);
        found(label);
        return;
    }
    const QString key = QStringLiteral("%1:%2").arg(host).arg(port);
    if (discovering && !seen.contains(key)
        && (options.typeFilter < 0 || options.typeFilter == info.hardwareType)) {
        seen.insert(key);
        found(key);
    }
}

void CliRunner::enqueue(const UnitJob::Target &target)
{
    record.setUnitId(target.label,
                     target.registeredId >= 0 ? target.registeredId : int(target.deviceId));
    const QString excluded = rollout.exclusion(target.host, target.port, target.registeredId);
    if (!excluded.isEmpty()) {
        skipUnit(target, excluded);
        return;
    }
    queue.append(target);
    schedule();
}

void CliRunner::skipUnit(const UnitJob::Target &target, const QString &reason)
{
    UnitResult result;
    result.unit = target.label;
    result.command = commandName(options.command);
    result.skipped = reason;
    result.human = reason;
    results.append(result);
    report(result);
}

void CliRunner::schedule()
{
    // After a failed first stage or too many failures, the units that wait
    // do not go.
    const QString stopped = rollout.stopReason();
    if (!stopped.isEmpty()) {
        const QList<UnitJob::Target> waiting = queue;
        queue.clear();
        for (const UnitJob::Target &target : waiting)
            skipUnit(target, stopped);
    }
    while (interrupts == 0 && running.size() < options.parallel && !queue.isEmpty()
           && rollout.mayStart()) {
        rollout.started();
        auto *job = new UnitJob(options, queue.takeFirst(), session.get(), output);
        running.append(job);
        connect(job, &UnitJob::finished, this,
                [this, job](const UnitResult &result) { onJobFinished(job, result); });
        // Where a unit went is no new unit for --all.
        connect(job, &UnitJob::moved, this,
                [this](const QString &endpoint) { seen.insert(endpoint); });
        job->start();
    }
}

void CliRunner::onJobFinished(UnitJob *job, const UnitResult &result)
{
    if (!running.removeOne(job))
        return;
    job->deleteLater();
    rollout.finished(result.ok());
    const QString serial = result.fields.value(QStringLiteral("serial")).toString();
    if (!serial.isEmpty())
        record.setUnitSerial(result.unit, serial);
    results.append(result);
    report(result);
    schedule();
    maybeFinish();
}

void CliRunner::report(const UnitResult &result)
{
    QString human;
    if (result.isSkipped()) {
        human = QStringLiteral("%1: %2").arg(result.unit, result.skipped);
    } else if (result.ok()) {
        const bool bare = options.command == CliOptions::Command::SettingsRead
                && options.units.size() == 1 && !options.all;
        human = bare ? result.human : QStringLiteral("%1: %2").arg(result.unit, result.human);
    } else {
        human = ToolText::pick("%1: error: %2%3", "%1: ошибка: %2%3")
                        .arg(result.unit, result.failure->message(),
                             failureDetail(*result.failure));
        if (result.mayBeInBootloader)
            human += ToolText::pick(" The unit may be left in its bootloader.",
                                    " Домофон мог остаться в загрузчике.");
    }
    output->event(result.toJson(), human);
}

void CliRunner::notFound(const QString &label, const QString &why)
{
    // As a command to a unit whose address is not known yet.
    UnitResult result;
    result.unit = label;
    result.command = commandName(options.command);
    // Named by its ID, it never said where it is: nothing was sent to it.
    result.failure = CommandFailure::transport(
            CommandBadDestination,
            ToolText::pick("the unit never registered: %1", "домофон не зарегистрировался: %1")
                    .arg(why));
    result.fields.insert(QStringLiteral("registered"), false);
    results.append(result);
    output->event(result.toJson(),
                  ToolText::pick("%1: error: %2", "%1: ошибка: %2")
                          .arg(label, result.failure->message()));
}

void CliRunner::interrupt()
{
    ++interrupts;
    if (options.command == CliOptions::Command::Listen || ended) {
        finishRun();
        return;
    }
    if (interrupts == 1) {
        discovering = false;
        waitTimer.stop();
        const QMap<quint16, QString> missing = awaitedIds;
        awaitedIds.clear();
        for (const QString &label : missing)
            notFound(label,
                     ToolText::pick("interrupted before it registered",
                                    "прервано до его регистрации"));
        const QList<UnitJob::Target> notStarted = queue;
        queue.clear();
        for (const UnitJob::Target &target : notStarted) {
            UnitResult result;
            result.unit = target.label;
            result.command = commandName(options.command);
            result.failure = CommandFailure::transport(CommandCancelled);
            result.human = ToolText::pick("not started", "не начат");
            results.append(result);
            report(result);
        }
        const QList<UnitJob *> jobs = running;
        for (UnitJob *job : jobs)
            job->cancel();
        maybeFinish();
        return;
    }
    // Once more: stop waiting for the units, say what is known.
    const QList<UnitJob *> jobs = running;
    running.clear();
    for (UnitJob *job : jobs) {
        results.append(job->interruptedResult());
        report(results.last());
        job->deleteLater();
    }
    finishRun();
}

void CliRunner::maybeFinish()
{
    if (!discovering && awaitedIds.isEmpty() && queue.isEmpty() && running.isEmpty())
        finishRun();
}

void CliRunner::finishRun()
{
    if (ended)
        return;
    ended = true;
    waitTimer.stop();
    if (options.command == CliOptions::Command::Listen) {
        if (options.inventory) {
            // One row per unit; for people the table, its last line the count.
            for (const Inventory::Row &row : inventory.sorted()) {
                if (output->json())
                    output->event(row.toJson(), QString());
                else
                    record.write(row.toJson());
            }
            output->event(inventory.summaryJson(), inventory.table().join(QLatin1Char('\n')));
        }
        emit done(int(ExitCode::Success));
        return;
    }

    int code = 0;
    int succeeded = 0;
    int skippedUnits = 0;
    for (const UnitResult &result : qAsConst(results)) {
        code = std::max(code, int(result.code()));
        succeeded += result.ok() && !result.isSkipped() ? 1 : 0;
        skippedUnits += result.isSkipped() ? 1 : 0;
    }
    const int failed = results.size() - succeeded - skippedUnits;
    if (results.isEmpty()) {
        // --all and nobody registered.
        code = int(ExitCode::Transport);
        const QString message = ToolText::pick("no unit registered within %1 s",
                                               "ни один домофон не зарегистрировался за %1 с")
                                        .arg(options.waitSeconds);
        output->event({{QStringLiteral("event"), QStringLiteral("error")},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("code"), code}},
                      ToolText::pick("error: %1", "ошибка: %1").arg(message));
    }
    const bool summary = options.all || results.size() > 1 || interrupts > 0;
    if (summary) {
        QJsonArray units;
        QStringList lines;
        lines << ToolText::pick("Summary: %1 units, %2 succeeded, %3 failed, %4 skipped",
                                "Итог: домофонов %1, успешно %2, с ошибкой %3, пропущено %4")
                         .arg(results.size())
                         .arg(succeeded)
                         .arg(failed)
                         .arg(skippedUnits);
        for (const UnitResult &result : qAsConst(results)) {
            QJsonObject unit {{QStringLiteral("unit"), result.unit},
                              {QStringLiteral("ok"), result.ok() && !result.isSkipped()},
                              {QStringLiteral("code"), int(result.code())}};
            QString line = QStringLiteral("  %1  ").arg(result.unit);
            if (result.isSkipped()) {
                unit.insert(QStringLiteral("skipped"), true);
                unit.insert(QStringLiteral("reason"), result.skipped);
                line += result.skipped; // it says why, in its own words
            } else if (result.ok()) {
                line += ToolText::pick("ok", "успешно");
            } else {
                unit.insert(QStringLiteral("message"), result.failure->message());
                line += ToolText::pick("failed (%1): %2", "ошибка (%1): %2")
                                .arg(int(result.code()))
                                .arg(result.failure->message());
            }
            if (options.command == CliOptions::Command::Firmware) {
                unit.insert(QStringLiteral("bootloaderMayBeOn"), result.mayBeInBootloader);
                if (result.mayBeInBootloader)
                    line += ToolText::pick(" The unit may be left in its bootloader.",
                                           " Домофон мог остаться в загрузчике.");
            }
            units.append(unit);
            lines << line;
        }
        output->event({{QStringLiteral("event"), QStringLiteral("summary")},
                       {QStringLiteral("command"), commandName(options.command)},
                       {QStringLiteral("units"), results.size()},
                       {QStringLiteral("succeeded"), succeeded},
                       {QStringLiteral("failed"), failed},
                       {QStringLiteral("skipped"), skippedUnits},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("results"), units}},
                      lines.join(QLatin1Char('\n')));
    }
    emit done(code);
}
