#include "unitfleet.h"

#include "doorphone.h"
#include "simoutput.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <sys/resource.h>

namespace {

// Adds `value` to a big-endian number of any width (carry lost at the top).
QByteArray addBigEndian(QByteArray bytes, quint64 value)
{
    for (int i = bytes.size() - 1; i >= 0 && value != 0; --i) {
        const quint64 sum = quint64(quint8(bytes.at(i))) + (value & 0xFF);
        bytes[i] = char(sum & 0xFF);
        value = (value >> 8) + (sum >> 8);
    }
    return bytes;
}

const char *faultName(UnitFleet::Fault fault)
{
    switch (fault) {
    case UnitFleet::Fault::Silent:
        return "silent";
    case UnitFleet::Fault::Refusing:
        return "refusing";
    case UnitFleet::Fault::Slow:
        return "slow";
    case UnitFleet::Fault::None:
        break;
    }
    return "none";
}

QByteArray unitPrefix(int index)
{
    return QByteArray("u") + QByteArray::number(index + 1) + ' ';
}

// Every unit holds two sockets; a default limit of 1024 descriptors would stop
// a fleet of 500. Raised as far as needed, if the hard limit allows; false
// with a message when it does not.
bool raiseDescriptorLimit(int units, QString *error)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true; // binding will tell
    const rlim_t needed = rlim_t(units) * 2 + 64;
    if (limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        *error = QStringLiteral("%1 units need %2 open files, but the limit is %3 (ulimit -n)")
                         .arg(units)
                         .arg(quint64(needed))
                         .arg(quint64(limit.rlim_max));
        return false;
    }
    limit.rlim_cur = needed;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return true;
}

} // namespace

UnitFleet::UnitFleet(const SimOptions &options, QObject *parent)
    : QObject(parent)
    , opt(options)
{ }

UnitFleet::~UnitFleet() = default;

QVector<UnitFleet::Fault> UnitFleet::chooseFaults(const SimOptions &options)
{
    const int n = options.units;
    QVector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    QRandomGenerator random(options.seed ^ 0xFA017u);
    for (int i = n - 1; i > 0; --i)
        std::swap(order[i], order[int(random.bounded(quint32(i + 1)))]);
    QVector<Fault> faults(n, Fault::None);
    int next = 0;
    const auto assign = [&](double fraction, Fault fault) {
        const int count = std::min(n - next, int(std::lround(fraction * n)));
        for (int i = 0; i < count; ++i)
            faults[order[next++]] = fault;
    };
    assign(options.silentFraction, Fault::Silent);
    assign(options.refuseFraction, Fault::Refusing);
    assign(options.slowFraction, Fault::Slow);
    return faults;
}

SimOptions UnitFleet::unitOptions(const SimOptions &options, int index, quint32 address,
                                  Fault fault)
{
    SimOptions o = options;
    o.jitterMs = effectiveJitterMs(options); // before it stops being one of many
    o.units = 0;
    o.linePrefix = unitPrefix(index);
    o.datagramTrace = options.unitTrace;
    o.durationMs = 0; // the fleet ends as one
    o.seed = options.seed * 2654435761u + quint32(index);
    o.deviceId = quint16(options.deviceId + index);
    const int width = options.pinText.size();
    const int modulus = int(std::lround(std::pow(10.0, width)));
    o.pinText = QStringLiteral("%1").arg((options.pinText.toInt() + index) % modulus, width, 10,
                                         QLatin1Char('0'));
    o.mac = addBigEndian(options.mac, quint64(index));
    o.serial = addBigEndian(options.serial, quint64(index));
    if (options.unitsOn == SimOptions::UnitsOn::Addresses) {
        o.bindAddress = QHostAddress(address);
    } else {
        if (options.commandPort != 0)
            o.commandPort = quint16(options.commandPort + index);
        if (options.soundPort != 0)
            o.soundPort = quint16(options.soundPort + index);
    }
    if (index + 1 != options.audioUnit) {
        const SimOptions defaults;
        o.audio = SimOptions::AudioSource::Off;
        o.echo = false;
        o.stats = false;
        o.recordFile.clear();
        o.audioLoss = defaults.audioLoss;
        o.audioReorderEvery = defaults.audioReorderEvery;
        o.audioDuplicateEvery = defaults.audioDuplicateEvery;
        o.audioDelayMs = defaults.audioDelayMs;
        o.audioDelayJitterMs = defaults.audioDelayJitterMs;
    }
    switch (fault) {
    case Fault::Silent:
        o.noAnswer = true;
        break;
    case Fault::Refusing:
        o.answerResult = options.refuseResult;
        break;
    case Fault::Slow:
        o.answerDelayMs = options.slowDelayMs;
        break;
    case Fault::None:
        break;
    }
    // The units start out of step: each first registers at its own point of
    // the first interval.
    QRandomGenerator phase(o.seed ^ 0x5EEDu);
    o.firstRegistrationMs = 1 + int(phase.bounded(quint32(options.intervalMs)));
    return o;
}

bool UnitFleet::start(QString *error)
{
    if (!raiseDescriptorLimit(opt.units, error))
        return false;
    const QVector<Fault> faults = chooseFaults(opt);
    quint32 address = opt.bindAddress.toIPv4Address();
    int counts[4] = {0, 0, 0, 0};
    units.reserve(size_t(opt.units));
    for (int i = 0; i < opt.units; ++i) {
        address = usableUnitAddress(address);
        const SimOptions o = unitOptions(opt, i, address, faults.at(i));
        ++address;
        ++counts[int(faults.at(i))];
        SimOutput::line(o.linePrefix
                        + QStringLiteral("# unit id %1 pin %2 mac %3 fault %4")
                                  .arg(o.deviceId)
                                  .arg(o.pinText, QString::fromLatin1(o.mac.toHex(':').toUpper()),
                                       QLatin1String(faultName(faults.at(i))))
                                  .toUtf8());
        auto unit = std::make_unique<DoorPhone>(o);
        connect(unit.get(), &DoorPhone::quitRequested, this, &UnitFleet::quitRequested);
        QString message;
        if (!unit->start(&message)) {
            *error = QStringLiteral("unit %1: %2").arg(i + 1).arg(message);
            return false;
        }
        units.push_back(std::move(unit));
    }
    SimOutput::line(QStringLiteral("# ready units %1 silent %2 refusing %3 slow %4")
                            .arg(opt.units)
                            .arg(counts[int(Fault::Silent)])
                            .arg(counts[int(Fault::Refusing)])
                            .arg(counts[int(Fault::Slow)])
                            .toUtf8());
    if (opt.durationMs > 0)
        QTimer::singleShot(opt.durationMs, this, [this] {
            SimOutput::line("# duration elapsed");
            emit quitRequested();
        });
    return true;
}

void UnitFleet::finish()
{
    for (const auto &unit : units)
        unit->finish();
    SimOutput::line("# exit");
}

void UnitFleet::handleInputLine(const QString &line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    if (words.at(0).compare(QLatin1String("quit"), Qt::CaseInsensitive) == 0) {
        emit quitRequested();
        return;
    }
    if (words.at(0).compare(QLatin1String("unit"), Qt::CaseInsensitive) != 0) {
        for (const auto &unit : units)
            unit->handleInputLine(line);
        return;
    }
    bool ok = false;
    const int number = words.value(1).toInt(&ok);
    if (!ok || number < 1 || number > int(units.size()) || words.size() < 3) {
        SimOutput::line(
                QStringLiteral("# usage: unit K COMMAND (K = 1..%1)").arg(units.size()).toUtf8());
        return;
    }
    units[size_t(number - 1)]->handleInputLine(words.mid(2).join(QLatin1Char(' ')));
}
