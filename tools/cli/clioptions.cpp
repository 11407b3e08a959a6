#include "clioptions.h"

#include "addresscheck.h"
#include "controlcommand.h"
#include "maccommand.h"
#include "settingsjson.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>

#include <functional>

namespace {

const char Program[] = "dormikon-cli";

QString overview()
{
    return QStringLiteral(
            "Usage: dormikon-cli COMMAND [OPTIONS] [UNIT...]\n"
            "Every command of the Dormikon configurator without a window, for scripts and for\n"
            "many units at once.\n"
            "\n"
            "Commands:\n"
            "  listen             print registrations as they arrive\n"
            "  version            hardware type, firmware version, processor, serial number\n"
            "  control            switch the call line, speaker, microphone and relays\n"
            "  settings read      the network and operating settings as JSON\n"
            "  settings write F   write the settings of the JSON file F ('-': standard input)\n"
            "  mac MAC            give the unit a new MAC address (HH:HH:HH:HH:HH:HH)\n"
            "  firmware           load the firmware image carried in this build, with\n"
            "                     read-back verification\n"
            "\n"
            "A UNIT is HOST:PORT (its IPv4 address and command port) or id:N (the unit that\n"
            "registers with ID N). 'dormikon-cli COMMAND --help' shows a command's options.\n"
            "\n"
            "Output: short lines for people; with --json one JSON object per line.\n"
            "Exit status: 0 success, 1 other failure, 2 bad arguments (nothing sent),\n"
            "3 transport failure (time-out, cancel, bad destination, unit not found),\n"
            "4 refused by the unit (result code), 5 verification failure. With several\n"
            "units, the highest code of any unit. Ctrl+C cancels cleanly.\n");
}

bool parseNumber(const QString &text, int minimum, int maximum, int *value)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

struct Parser
{
    QCommandLineParser parser;
    QString error;

    QCommandLineOption json {QStringLiteral("json"), QStringLiteral("One JSON object per line.")};
    QCommandLineOption help {{QStringLiteral("h"), QStringLiteral("help")},
                             QStringLiteral("Show this help.")};
    QCommandLineOption port {QStringLiteral("port"),
                             QStringLiteral("Local command port for registrations (default "
                                            "5757)."),
                             QStringLiteral("N")};
    QCommandLineOption soundPort {QStringLiteral("sound-port"),
                                  QStringLiteral("Sound port that acknowledgements announce "
                                                 "(default 5758)."),
                                  QStringLiteral("N")};
    QCommandLineOption from {QStringLiteral("from"),
                             QStringLiteral("Listen to one unit address only (PORT 0 or none: "
                                            "any port)."),
                             QStringLiteral("HOST[:PORT]")};
    QCommandLineOption listenId {QStringLiteral("listen-id"),
                                 QStringLiteral("Listen to the unit with this ID only."),
                                 QStringLiteral("N")};
    QCommandLineOption all {QStringLiteral("all"),
                            QStringLiteral("Every unit that registers within --wait seconds.")};
    QCommandLineOption units {QStringLiteral("units"),
                              QStringLiteral("Units listed in FILE, one HOST:PORT or id:N per "
                                             "line ('#' starts a comment)."),
                              QStringLiteral("FILE")};
    QCommandLineOption type {QStringLiteral("type"),
                             QStringLiteral("With --all: only units of this hardware type."),
                             QStringLiteral("N")};
    QCommandLineOption wait {QStringLiteral("wait"),
                             QStringLiteral("Seconds to wait for registrations: of every unit "
                                            "with --all, of an id:N unit, of a unit after its "
                                            "settings changed (default 10)."),
                             QStringLiteral("S")};
    QCommandLineOption parallel {QStringLiteral("parallel"),
                                 QStringLiteral("At most N units at a time (default 1)."),
                                 QStringLiteral("N")};
    QCommandLineOption id {QStringLiteral("id"),
                           QStringLiteral("ID that requests carry (default: the unit's "
                                          "registration, else 0)."),
                           QStringLiteral("N")};
    QCommandLineOption pin {QStringLiteral("pin"),
                            QStringLiteral("PIN that requests carry, up to 4 ASCII characters "
                                           "(default: the unit's registration, else empty)."),
                            QStringLiteral("TEXT")};
    QCommandLineOption count {QStringLiteral("count"),
                              QStringLiteral("Stop after N registrations."), QStringLiteral("N")};
    QCommandLineOption duration {QStringLiteral("duration"),
                                 QStringLiteral("Stop after S seconds (default: until Ctrl+C)."),
                                 QStringLiteral("S")};
    QCommandLineOption call {QStringLiteral("call"), QStringLiteral("Call line: on or off."),
                             QStringLiteral("on|off")};
    QCommandLineOption speaker {QStringLiteral("speaker"), QStringLiteral("Speaker: on or off."),
                                QStringLiteral("on|off")};
    QCommandLineOption microphone {QStringLiteral("microphone"),
                                   QStringLiteral("Microphone: on or off."),
                                   QStringLiteral("on|off")};
    QCommandLineOption relay[3] = {
            {QStringLiteral("relay1"),
             QStringLiteral("Relay 1: on (permanently), off, or SECONDS (1..253, on for that "
                            "long)."),
             QStringLiteral("on|off|SECONDS")},
            {QStringLiteral("relay2"), QStringLiteral("Relay 2, as relay 1."),
             QStringLiteral("on|off|SECONDS")},
            {QStringLiteral("relay3"), QStringLiteral("Relay 3, as relay 1."),
             QStringLiteral("on|off|SECONDS")}};
    QCommandLineOption rate {QStringLiteral("rate"),
                             QStringLiteral("Sample rate the unit is asked for: 8000, 24000 or "
                                            "48000 (default 8000)."),
                             QStringLiteral("HZ")};
    QCommandLineOption force {QStringLiteral("force"),
                              QStringLiteral("Load the image also when the unit's version is the "
                                             "same or newer (by default only an older version or "
                                             "a unit in its bootloader is updated).")};

    void add(const QList<QCommandLineOption> &options)
    {
        for (const QCommandLineOption &option : options)
            parser.addOption(option);
    }

    int number(const QCommandLineOption &option, int minimum, int maximum, int fallback)
    {
        if (!parser.isSet(option))
            return fallback;
        int value = fallback;
        if (!parseNumber(parser.value(option), minimum, maximum, &value))
            error = QStringLiteral("--%1: expected a number in %2..%3, not '%4'")
                            .arg(option.names().constLast())
                            .arg(minimum)
                            .arg(maximum)
                            .arg(parser.value(option));
        return value;
    }
};

quint8 switchValue(Parser &p, const QCommandLineOption &option)
{
    if (!p.parser.isSet(option))
        return 0x00;
    const QString value = p.parser.value(option);
    quint8 code = 0;
    if (Protocol::switchCodeFromWord(value, &code))
        return code;
    p.error = QStringLiteral("--%1: expected on or off, not '%2'")
                      .arg(option.names().constLast(), value);
    return 0x00;
}

quint8 relayValue(Parser &p, const QCommandLineOption &option)
{
    if (!p.parser.isSet(option))
        return 0x00;
    const QString value = p.parser.value(option);
    quint8 code = 0;
    if (Protocol::relayCodeFromWord(value, &code))
        return code;
    p.error = QStringLiteral("--%1: expected on, off or seconds 1..253, not '%2'")
                      .arg(option.names().constLast(), value);
    return 0x00;
}

bool readUnitsFile(const QString &path, QList<UnitName> *units, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("--units: cannot read '%1': %2").arg(path, file.errorString());
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        QString line = QString::fromUtf8(file.readLine());
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        UnitName name;
        QString message;
        if (!UnitName::parse(line, &name, &message)) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(lineNumber).arg(message);
            return false;
        }
        units->append(name);
    }
    return true;
}

bool readSettingsFile(const QString &path, QByteArray *json, QString *error)
{
    QFile file;
    const bool opened = path == QLatin1String("-")
            ? file.open(stdin, QIODevice::ReadOnly)
            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("settings write: cannot read '%1': %2")
                         .arg(path, file.errorString());
        return false;
    }
    *json = file.readAll();
    return true;
}

} // namespace

QString commandName(CliOptions::Command command)
{
    switch (command) {
    case CliOptions::Command::Listen:
        return QStringLiteral("listen");
    case CliOptions::Command::Version:
        return QStringLiteral("version");
    case CliOptions::Command::Control:
        return QStringLiteral("control");
    case CliOptions::Command::SettingsRead:
        return QStringLiteral("settings read");
    case CliOptions::Command::SettingsWrite:
        return QStringLiteral("settings write");
    case CliOptions::Command::Mac:
        return QStringLiteral("mac");
    case CliOptions::Command::Firmware:
        return QStringLiteral("firmware");
    }
    return QString();
}

CliParse parseCliArguments(const QStringList &arguments)
{
    CliParse result;
    CliOptions &o = result.options;
    const auto fail = [&](const QString &message) {
        result.outcome = CliParse::Outcome::Error;
        result.text = message;
        return result;
    };

    // The command is the first argument that is neither an option nor an
    // option's value; options may stand before and after it.
    static const QStringList valueOptions {
            QStringLiteral("--port"),       QStringLiteral("--sound-port"),
            QStringLiteral("--from"),       QStringLiteral("--listen-id"),
            QStringLiteral("--units"),      QStringLiteral("--type"),
            QStringLiteral("--wait"),       QStringLiteral("--parallel"),
            QStringLiteral("--id"),         QStringLiteral("--pin"),
            QStringLiteral("--count"),      QStringLiteral("--duration"),
            QStringLiteral("--call"),       QStringLiteral("--speaker"),
            QStringLiteral("--microphone"), QStringLiteral("--relay1"),
            QStringLiteral("--relay2"),     QStringLiteral("--relay3"),
            QStringLiteral("--rate")};
    QStringList rest = arguments.mid(1);
    QStringList leading;
    while (!rest.isEmpty() && rest.first().startsWith(QLatin1Char('-'))
           && rest.first() != QLatin1String("--help") && rest.first() != QLatin1String("-h")) {
        const QString option = rest.takeFirst();
        leading << option;
        if (valueOptions.contains(option) && !rest.isEmpty())
            leading << rest.takeFirst();
    }
    if (rest.isEmpty())
        return fail(QStringLiteral("no command given"));
    const QString command = rest.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help")) {
        result.outcome = CliParse::Outcome::Help;
        result.text = overview();
        return result;
    }
    QString usage;
    QString about; // a few lines after the usage line
    if (command == QLatin1String("listen")) {
        o.command = CliOptions::Command::Listen;
        usage = QStringLiteral("listen [OPTIONS]");
    } else if (command == QLatin1String("version")) {
        o.command = CliOptions::Command::Version;
        usage = QStringLiteral("version [OPTIONS] [UNIT...]");
    } else if (command == QLatin1String("control")) {
        o.command = CliOptions::Command::Control;
        usage = QStringLiteral("control [OPTIONS] [UNIT...]");
    } else if (command == QLatin1String("settings")) {
        const QString action = rest.isEmpty() ? QString() : rest.takeFirst();
        if (action == QLatin1String("read")) {
            o.command = CliOptions::Command::SettingsRead;
            usage = QStringLiteral("settings read [OPTIONS] [UNIT...]");
        } else if (action == QLatin1String("write")) {
            o.command = CliOptions::Command::SettingsWrite;
            usage = QStringLiteral("settings write FILE [OPTIONS] UNIT");
            about = QStringLiteral(
                    "The keys of FILE are those of 'settings read'; keys left out keep the\n"
                    "unit's values. speakerVolume is 1..4, or 1..63 on hardware type 7: a unit\n"
                    "named id:N is held to the range of the type its registration gives, one\n"
                    "named HOST:PORT, whose type is not known, to 1..63.\n");
        } else if (action == QLatin1String("--help") || action == QLatin1String("-h")) {
            result.outcome = CliParse::Outcome::Help;
            result.text = QStringLiteral("Usage: dormikon-cli settings read|write ...\n"
                                         "See 'dormikon-cli settings read --help' and "
                                         "'dormikon-cli settings write --help'.\n");
            return result;
        } else {
            return fail(QStringLiteral("settings: expected read or write"));
        }
    } else if (command == QLatin1String("mac")) {
        o.command = CliOptions::Command::Mac;
        usage = QStringLiteral("mac MAC [OPTIONS] UNIT");
    } else if (command == QLatin1String("firmware")) {
        o.command = CliOptions::Command::Firmware;
        usage = QStringLiteral("firmware [OPTIONS] [UNIT...]");
    } else {
        return fail(QStringLiteral("unknown command '%1'").arg(command));
    }

    Parser p;
    p.parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.add({p.json, p.help, p.port, p.soundPort});
    const bool unitCommand = o.command != CliOptions::Command::Listen;
    if (unitCommand)
        p.add({p.all, p.units, p.type, p.wait, p.parallel, p.id, p.pin});
    p.add({p.from, p.listenId});
    switch (o.command) {
    case CliOptions::Command::Listen:
        p.add({p.count, p.duration});
        break;
    case CliOptions::Command::Control:
        p.add({p.call, p.speaker, p.microphone, p.relay[0], p.relay[1], p.relay[2], p.rate});
        break;
    case CliOptions::Command::Firmware:
        p.add({p.force});
        break;
    default:
        break;
    }

    if (!p.parser.parse(QStringList {QString::fromLatin1(Program)} + leading + rest))
        return fail(p.parser.errorText());
    if (p.parser.isSet(p.help)) {
        result.outcome = CliParse::Outcome::Help;
        QString options = p.parser.helpText();
        // The generated text starts with its own usage line.
        options = options.mid(options.indexOf(QLatin1Char('\n')) + 1);
        result.text = QStringLiteral("Usage: dormikon-cli %1\n").arg(usage) + about + options;
        return result;
    }

    o.json = p.parser.isSet(p.json);
    o.listenPort = quint16(p.number(p.port, 1, 65535, 5757));
    o.soundPort = quint16(p.number(p.soundPort, 1, 65535, 5758));
    if (p.parser.isSet(p.from)) {
        const QString value = p.parser.value(p.from);
        const int colon = value.indexOf(QLatin1Char(':'));
        const QString host = colon < 0 ? value : value.left(colon);
        int fromPort = 0;
        const std::optional<quint32> address = Protocol::parseIPv4(host, true);
        if (!address || (colon >= 0 && !parseNumber(value.mid(colon + 1), 0, 65535, &fromPort)))
            return fail(QStringLiteral("--from: expected HOST or HOST:PORT, not '%1'").arg(value));
        o.fromHost = Protocol::dottedAddress(*address);
        o.fromPort = quint16(fromPort);
    }
    o.listenId = p.number(p.listenId, 0, 65534, -1);
    if (!o.fromHost.isEmpty() && o.listenId >= 0)
        return fail(QStringLiteral("--from and --listen-id exclude each other"));

    QStringList positional = p.parser.positionalArguments();
    if (o.command == CliOptions::Command::SettingsWrite || o.command == CliOptions::Command::Mac) {
        if (positional.isEmpty())
            return fail(o.command == CliOptions::Command::Mac
                                ? QStringLiteral("mac: the new MAC address is missing")
                                : QStringLiteral("settings write: the JSON file is missing"));
        const QString first = positional.takeFirst();
        if (o.command == CliOptions::Command::Mac) {
            const std::optional<QByteArray> mac = Protocol::macFromText(first);
            if (!mac)
                return fail(QStringLiteral("mac: expected HH:HH:HH:HH:HH:HH, not '%1'").arg(first));
            const QStringList problems = Protocol::checkMac(first.toUpper());
            if (!problems.isEmpty())
                return fail(problems.join(QLatin1Char('\n')));
            o.mac = *mac;
        } else {
            o.settingsFile = first;
        }
    }

    if (unitCommand) {
        for (const QString &text : qAsConst(positional)) {
            UnitName name;
            QString message;
            if (!UnitName::parse(text, &name, &message))
                return fail(message);
            o.units.append(name);
        }
        if (p.parser.isSet(p.units)) {
            QString message;
            if (!readUnitsFile(p.parser.value(p.units), &o.units, &message))
                return fail(message);
        }
        o.all = p.parser.isSet(p.all);
        o.typeFilter = p.number(p.type, 0, 255, -1);
        o.waitSeconds = p.number(p.wait, 1, 3600, 10);
        o.parallel = p.number(p.parallel, 1, 256, 1);
        if (p.parser.isSet(p.id))
            o.deviceId = quint16(p.number(p.id, 0, 65534, 0));
        if (p.parser.isSet(p.pin)) {
            const QString pinText = p.parser.value(p.pin);
            // The window's PIN rule.
            if (!Protocol::isValidPin(pinText))
                return fail(QStringLiteral("--pin: up to 4 ASCII characters"));
            o.pin = pinText;
        }
        if (o.all && !o.units.isEmpty())
            return fail(QStringLiteral("--all excludes units named on the command line or in "
                                       "--units"));
        if (!o.all && o.units.isEmpty())
            return fail(QStringLiteral("no unit given: name one (HOST:PORT or id:N), --units "
                                       "FILE or --all"));
        if (o.typeFilter >= 0 && !o.all)
            return fail(QStringLiteral("--type only goes with --all"));
        const bool single = o.command == CliOptions::Command::SettingsWrite
                || o.command == CliOptions::Command::Mac;
        if (single && (o.all || o.units.size() != 1))
            return fail(QStringLiteral("%1 gives one unit its own identity: name exactly one unit")
                                .arg(command));
    } else if (!positional.isEmpty()) {
        return fail(QStringLiteral("listen takes no units: use --from or --listen-id"));
    }

    if (o.command == CliOptions::Command::Listen) {
        o.count = p.number(p.count, 1, 1 << 30, -1);
        o.durationSeconds = p.number(p.duration, 1, 1 << 20, 0);
    } else if (o.command == CliOptions::Command::Control) {
        o.control.call = switchValue(p, p.call);
        o.control.speaker = switchValue(p, p.speaker);
        o.control.microphone = switchValue(p, p.microphone);
        o.control.relay1 = relayValue(p, p.relay[0]);
        o.control.relay2 = relayValue(p, p.relay[1]);
        o.control.relay3 = relayValue(p, p.relay[2]);
        if (p.parser.isSet(p.rate)) {
            const QString rate = p.parser.value(p.rate);
            const QStringList rates {QStringLiteral("8000"), QStringLiteral("24000"),
                                     QStringLiteral("48000")};
            if (!rates.contains(rate))
                return fail(QStringLiteral("--rate: expected 8000, 24000 or 48000, not '%1'")
                                    .arg(rate));
            o.control.rateIndex = quint8(rates.indexOf(rate));
        }
    } else if (o.command == CliOptions::Command::Firmware) {
        o.force = p.parser.isSet(p.force);
    } else if (o.command == CliOptions::Command::SettingsWrite) {
        QString message;
        QByteArray json;
        if (!readSettingsFile(o.settingsFile, &json, &message))
            return fail(message);
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
        if (!document.isObject())
            return fail(QStringLiteral("%1: not a JSON object%2")
                                .arg(o.settingsFile,
                                     parseError.error == QJsonParseError::NoError
                                             ? QString()
                                             : QStringLiteral(" (%1 at offset %2)")
                                                       .arg(parseError.errorString())
                                                       .arg(parseError.offset)));
        o.settings = document.object();
        if (!SettingsJson::check(o.settings, &message))
            return fail(message);
    }
    if (!p.error.isEmpty())
        return fail(p.error);

    result.outcome = CliParse::Outcome::Run;
    return result;
}
