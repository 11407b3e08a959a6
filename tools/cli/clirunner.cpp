#include "clirunner.h"

#include "clioutput.h"
#include "commandsession.h"
#include "packet.h"
#include "registrationreport.h"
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
        details << QStringLiteral("transport code %1").arg(failure.transportCode());
    if (failure.resultCode() >= 0)
        details << QStringLiteral("result code %1").arg(failure.resultCode());
    if (failure.chunk() >= 0)
        details << QStringLiteral("chunk %1").arg(failure.chunk());
    return details.isEmpty() ? QString()
                             : QStringLiteral(" (%1)").arg(details.join(QStringLiteral(", ")));
}

} // namespace

CliRunner::CliRunner(const CliOptions &options, CliOutput *output, QObject *parent)
    : QObject(parent)
    , options(options)
    , output(output)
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
            QStringLiteral("%1. The command port is in use, perhaps by the configurator's "
                           "connection: close it there, or give another port with --port.")
                    .arg(session->errorText());
    session.reset();
    output->event({{QStringLiteral("event"), QStringLiteral("error")},
                   {QStringLiteral("message"), message},
                   {QStringLiteral("code"), int(ExitCode::Failure)}},
                  QStringLiteral("error: %1").arg(message));
    return false;
}

void CliRunner::start()
{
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
            continue;
        }
        UnitJob::Target target;
        target.label = name.text();
        target.host = name.host;
        target.port = name.port;
        target.deviceId = options.deviceId.value_or(0);
        target.pin = pinFromText(options.pin.value_or(QString()));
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
                         QStringLiteral("did not register within %1 s").arg(options.waitSeconds));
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

    const auto found = [&](const QString &label) {
        target.label = label;
        QJsonObject object = RegistrationReport::toJson(host, port, datagram, time);
        object.insert(QStringLiteral("event"), QStringLiteral("unit"));
        object.insert(QStringLiteral("unit"), label);
        output->note(object,
                     QStringLiteral("%1: found at %2:%3, %4")
                             .arg(label, host)
                             .arg(port)
                             .arg(typeVersionText(info.hardwareType, info.versionMajor,
                                                  info.versionMinor)));
        enqueue(target);
    };
    const auto awaited = awaitedIds.find(info.header.deviceId);
    if (awaited != awaitedIds.end()) {
        const QString label = awaited.value();
        awaitedIds.erase(awaited);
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
    queue.append(target);
    schedule();
}

void CliRunner::schedule()
{
    while (interrupts == 0 && running.size() < options.parallel && !queue.isEmpty()) {
        auto *job = new UnitJob(options, queue.takeFirst(), session.get(), output);
        running.append(job);
        connect(job, &UnitJob::finished, this,
                [this, job](const UnitResult &result) { onJobFinished(job, result); });
        job->start();
    }
}

void CliRunner::onJobFinished(UnitJob *job, const UnitResult &result)
{
    if (!running.removeOne(job))
        return;
    job->deleteLater();
    results.append(result);
    report(result);
    schedule();
    maybeFinish();
}

void CliRunner::report(const UnitResult &result)
{
    QString human;
    if (result.ok()) {
        const bool bare = options.command == CliOptions::Command::SettingsRead
                && options.units.size() == 1 && !options.all;
        human = bare ? result.human : QStringLiteral("%1: %2").arg(result.unit, result.human);
    } else {
        human = QStringLiteral("%1: error: %2%3")
                        .arg(result.unit, result.failure->message(),
                             failureDetail(*result.failure));
        if (result.mayBeInBootloader)
            human += QStringLiteral(" The unit may be left in its bootloader.");
    }
    output->event(result.toJson(), human);
}

void CliRunner::notFound(const QString &label, const QString &why)
{
    // As a command to a unit whose address is not known yet.
    UnitResult result;
    result.unit = label;
    result.command = commandName(options.command);
    result.failure = CommandFailure::transport(CommandBadDestination);
    result.fields.insert(QStringLiteral("registered"), false);
    results.append(result);
    output->event(result.toJson(),
                  QStringLiteral("%1: error: %2 (%3)").arg(label, result.failure->message(), why));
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
            notFound(label, QStringLiteral("interrupted before it registered"));
        const QList<UnitJob::Target> notStarted = queue;
        queue.clear();
        for (const UnitJob::Target &target : notStarted) {
            UnitResult result;
            result.unit = target.label;
            result.command = commandName(options.command);
            result.failure = CommandFailure::transport(CommandCancelled);
            result.human = QStringLiteral("not started");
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
        emit done(int(ExitCode::Success));
        return;
    }

    int code = 0;
    int succeeded = 0;
    for (const UnitResult &result : qAsConst(results)) {
        code = std::max(code, int(result.code()));
        succeeded += result.ok() ? 1 : 0;
    }
    if (results.isEmpty()) {
        // --all and nobody registered.
        code = int(ExitCode::Transport);
        const QString message =
                QStringLiteral("no unit registered within %1 s").arg(options.waitSeconds);
        output->event({{QStringLiteral("event"), QStringLiteral("error")},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("code"), code}},
                      QStringLiteral("error: %1").arg(message));
    }
    const bool summary = options.all || results.size() > 1 || interrupts > 0;
    if (summary) {
        QJsonArray units;
        QStringList lines;
        lines << QStringLiteral("Summary: %1 units, %2 succeeded, %3 failed")
                         .arg(results.size())
                         .arg(succeeded)
                         .arg(results.size() - succeeded);
        for (const UnitResult &result : qAsConst(results)) {
            QJsonObject unit {{QStringLiteral("unit"), result.unit},
                              {QStringLiteral("ok"), result.ok()},
                              {QStringLiteral("code"), int(result.code())}};
            QString line = QStringLiteral("  %1  ").arg(result.unit);
            if (result.ok()) {
                line += QStringLiteral("ok");
            } else {
                unit.insert(QStringLiteral("message"), result.failure->message());
                line += QStringLiteral("failed (%1): %2")
                                .arg(int(result.code()))
                                .arg(result.failure->message());
            }
            if (options.command == CliOptions::Command::Firmware) {
                unit.insert(QStringLiteral("bootloaderMayBeOn"), result.mayBeInBootloader);
                if (result.mayBeInBootloader)
                    line += QStringLiteral(" The unit may be left in its bootloader.");
            }
            units.append(unit);
            lines << line;
        }
        output->event({{QStringLiteral("event"), QStringLiteral("summary")},
                       {QStringLiteral("command"), commandName(options.command)},
                       {QStringLiteral("units"), results.size()},
                       {QStringLiteral("succeeded"), succeeded},
                       {QStringLiteral("failed"), results.size() - succeeded},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("results"), units}},
                      lines.join(QLatin1Char('\n')));
    }
    emit done(code);
}
