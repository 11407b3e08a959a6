/*
 * Turns the argument list into a CliParse that holds a text to print, an error, or options ready
 * to run. A first scan finds the command word among leading options, using one Parser just as a
 * table of definitions. A second Parser then registers the options that this command accepts,
 * parses the arguments, and its values are checked and copied into CliOptions. Conflicting or
 * missing arguments return at once, while bad numbers and switch words collect in Parser::error,
 * which is looked at last. Nothing is sent from here, but the units, settings and mapping files
 * are read while parsing.
 */
#include "clioptions.h"

#include "addresscheck.h"
#include "clioutput.h"
#include "controlcommand.h"
#include "maccommand.h"
#include "rollout.h"
#include "settingsfile.h"
#include "settingsjson.h"
#include "tooltext.h"
#include "unitsline.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QSet>

#include <functional>

namespace {

// Takes the place of the program name in the list given to QCommandLineParser, which skips the
// first element when it parses.
const char Program[] = "dormikon-cli";

// The tool's own text in the user's language (English, or Russian under a
// Russian locale).
QString T(const char *english, const char *russian)
{
    // Both texts of a call must hold the same %1, %2 placeholders, because callers apply arg() to
    // whichever one comes back.
    return ToolText::pick(english, russian);
}

// The most read of a settings file (a whole settings object is under 2 KiB)
// and of a units file (a few thousand units).
constexpr qint64 MaxSettingsBytes = 16 * 1024;
// Both limits are whole KiB, since readLimited() reports limit / 1024: a settings file that is too
// big is told 16 KiB, a units file 1024 KiB.
constexpr qint64 MaxUnitsBytes = 1024 * 1024;

// An argument or a line as a message shows it, cut.
QString echoed(const QString &text)
{
    return CliOutput::echoed(text);
}

// This text is kept by hand, unlike the option lists of the single commands, which the parser
// generates. A command or exit code that changes has to be edited here in both languages.
QString overview()
{
    return T("Usage: dormikon-cli COMMAND [OPTIONS] [UNIT...]\n"
             "Every command of the Dormikon configurator without a window, for scripts and for\n"
             "many units at once.\n"
             "\n"
             "Commands:\n"
             "  listen             print registrations as they arrive; with --inventory one\n"
             "                     row per unit heard, and their count\n"
             "  version            hardware type, firmware version, processor, serial number\n"
             "  control            switch the call line, speaker, microphone and relays\n"
             "  settings read      the network and operating settings as JSON\n"
             "  settings write F   write the settings of the JSON file F ('-': standard input)\n"
             "  mac MAC            give the unit a new MAC address (HH:HH:HH:HH:HH:HH)\n"
             "  firmware           load the firmware image carried in this build, with\n"
             "                     read-back verification\n"
             "  images             the firmware images this build carries\n"
             "\n"
             "A UNIT is HOST:PORT (its IPv4 address and command port) or id:N (the unit that\n"
             "registers with ID N). 'dormikon-cli COMMAND --help' shows a command's options;\n"
             "'dormikon-cli --version' the program's version.\n"
             "\n"
             "Output: short lines for people; with --json one JSON object per line; with\n"
             "--report FILE every event also goes to FILE as a JSON line with its time.\n"
             "Exit status: 0 success, 1 other failure, 2 bad arguments (nothing sent; for\n"
             "a settings file that leaves keys out, nothing written once the unit's settings\n"
             "are read), 3 transport failure (time-out, cancel, bad destination, unit not\n"
             "found or not back after a settings write), 4 refused by the unit (result code),\n"
             "5 verification failure (firmware or settings read back differ). With several\n"
             "units, the highest code of any unit. Ctrl+C cancels cleanly.\n"
             "\n"
             "Examples:\n"
             "  dormikon-cli listen --inventory --duration 5\n"
             "  dormikon-cli version 192.168.0.40:5757 --id 1 --pin 1234\n"
             "  dormikon-cli control id:7 --relay1 5\n"
             "  dormikon-cli settings read id:7 --json > unit.json\n"
             "  dormikon-cli settings write shared.json --all --map units.json --first 2\n"
             "  dormikon-cli firmware --all --type 4 --parallel 4 --report record.jsonl\n",
             "Использование: dormikon-cli КОМАНДА [ПАРАМЕТРЫ] [ДОМОФОН...]\n"
             "Все команды конфигуратора Dormikon без окна: для сценариев и для многих\n"
             "домофонов сразу.\n"
             "\n"
             "Команды:\n"
             "  listen             выводить регистрации по мере прихода; с --inventory\n"
             "                     строка на каждый услышанный домофон и их число\n"
             "  version            тип оборудования, версия прошивки, процессор, серийный номер\n"
             "  control            включить или выключить разговор, динамик, микрофон, реле\n"
             "  settings read      сетевые настройки и режимы работы в JSON\n"
             "  settings write F   записать настройки из файла JSON F ('-': стандартный ввод)\n"
             "  mac MAC            дать домофону новый MAC адрес (HH:HH:HH:HH:HH:HH)\n"
             "  firmware           загрузить встроенную в эту сборку прошивку с проверкой\n"
             "                     чтением\n"
             "  images             прошивки, встроенные в эту сборку\n"
             "\n"
             "ДОМОФОН — это HOST:PORT (адрес IPv4 и порт управления) или id:N (домофон,\n"
             "регистрирующийся с ID N). 'dormikon-cli КОМАНДА --help' — параметры команды;\n"
             "'dormikon-cli --version' — версия программы.\n"
             "\n"
             "Вывод: короткие строки для людей; с --json один объект JSON на строку; с\n"
             "--report ФАЙЛ каждое событие также дописывается в ФАЙЛ строкой JSON со временем.\n"
             "Код выхода: 0 успех, 1 прочая ошибка, 2 неверные аргументы (ничего не\n"
             "отправлено; для файла настроек без части ключей — ничего не записано после\n"
             "чтения настроек домофона), 3 ошибка связи (таймаут, отмена, неверный адрес,\n"
             "домофон не найден или не вернулся после записи настроек), 4 отказ домофона\n"
             "(код результата), 5 ошибка проверки (прочитанные прошивка или настройки\n"
             "отличаются). Для нескольких домофонов — наибольший код. Ctrl+C прерывает\n"
             "аккуратно.\n"
             "\n"
             "Примеры:\n"
             "  dormikon-cli listen --inventory --duration 5\n"
             "  dormikon-cli version 192.168.0.40:5757 --id 1 --pin 1234\n"
             "  dormikon-cli control id:7 --relay1 5\n"
             "  dormikon-cli settings read id:7 --json > unit.json\n"
             "  dormikon-cli settings write shared.json --all --map units.json --first 2\n"
             "  dormikon-cli firmware --all --type 4 --parallel 4 --report record.jsonl\n");
}

// Accepts a base 10 integer with both bounds included. *value is written on success alone, so a
// caller can preload it with a fallback: with 1..65535, "70000" and "0x10" both return false and
// leave it untouched.
bool parseNumber(const QString &text, int minimum, int maximum, int *value)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

// Holds the options of every command, defined but not yet registered. The order of members
// matters: `defined` must stand before the options, because their initialisers call define(),
// which appends to it, and members are initialised in the order they are declared.
struct Parser
{
    // Knows an option only after add(). A Parser used just for takesValue() never fills it.
    QCommandLineParser parser;
    // The last bad value met by number(), switchValue() or relayValue(); empty when there was
    // none. A later problem overwrites an earlier one, and parseCliArguments() reads it once at
    // its end.
    QString error;
    // Every option defined below, in the order of definition.
    QList<QCommandLineOption> defined;

    // Returns the option so that a member can be initialised from it while a copy goes into the
    // list takesValue() searches. An option made without define() would be missing there, and the
    // scan for the command could mistake its value for the command.
    QCommandLineOption define(const QCommandLineOption &option)
    {
        defined << option;
        return option;
    }

    QCommandLineOption json =
            define({QStringLiteral("json"),
                    T("One JSON object per line.", "Один объект JSON на строку.")});
    // The short name stands first and the long one last. Error messages rely on that order in
    // general: they take names().constLast() to show the long form.
    QCommandLineOption help = define({{QStringLiteral("h"), QStringLiteral("help")},
                                      T("Show this help.", "Показать эту справку.")});
    // A default named in a help text is not set on the option. parseCliArguments() passes it as
    // the fallback of number(), here 5757, so the two texts and that call have to change together.
    QCommandLineOption port =
            define({QStringLiteral("port"),
                    T("Local command port for registrations (default 5757).",
                      "Локальный порт команд для регистраций (по умолчанию 5757)."),
                    QStringLiteral("N")});
    QCommandLineOption soundPort =
            define({QStringLiteral("sound-port"),
                    T("Sound port that acknowledgements announce (default 5758).",
                      "Порт звука, сообщаемый в подтверждениях (по умолчанию 5758)."),
                    QStringLiteral("N")});
    QCommandLineOption from =
            define({QStringLiteral("from"),
                    T("Listen to one unit address only (PORT 0 or none: any port).",
                      "Слушать только один адрес домофона (PORT 0 или без него: любой порт)."),
                    QStringLiteral("HOST[:PORT]")});
    QCommandLineOption listenId =
            define({QStringLiteral("listen-id"),
                    T("Listen to the unit with this ID only.", "Слушать только домофон с этим ID."),
                    QStringLiteral("N")});
    QCommandLineOption report =
            define({QStringLiteral("report"),
                    T("Append every event to FILE as a JSON line with its time, the tool's and the "
                      "carried images' versions, the unit's ID and serial number.",
                      "Дописывать каждое событие в ФАЙЛ строкой JSON со временем, версиями "
                      "программы и встроенных прошивок, ID и серийным номером домофона."),
                    QStringLiteral("FILE")});
    // Excludes units that are named one by one, and is what --type needs. Both rules are checked
    // in parseCliArguments(), as the parser itself knows no relation between options.
    QCommandLineOption all = define({QStringLiteral("all"),
                                     T("Every unit that registers within --wait seconds.",
                                       "Все домофоны, зарегистрировавшиеся за --wait секунд.")});
    QCommandLineOption units =
            define({QStringLiteral("units"),
                    T("Units listed in FILE, one HOST:PORT or id:N per line, optionally with its "
                      "own --id N and --pin TEXT ('#' starts a comment).",
                      "Домофоны из ФАЙЛА, по одному HOST:PORT или id:N в строке, при необходимости "
                      "со своими --id N и --pin ТЕКСТ ('#' начинает комментарий)."),
                    QStringLiteral("FILE")});
    QCommandLineOption type = define({QStringLiteral("type"),
                                      T("With --all: only units of this hardware type.",
                                        "С --all: только домофоны этого типа оборудования."),
                                      QStringLiteral("N")});
    QCommandLineOption wait =
            define({QStringLiteral("wait"),
                    T("Seconds to wait for registrations: of every unit with --all, of an id:N "
                      "unit, of a unit after its settings changed (default 10).",
                      "Секунд ожидания регистраций: всех домофонов с --all, домофона id:N, "
                      "домофона после смены настроек (по умолчанию 10)."),
                    QStringLiteral("S")});
    QCommandLineOption parallel = define({QStringLiteral("parallel"),
                                          T("At most N units at a time (default 1).",
                                            "Не больше N домофонов одновременно (по умолчанию 1)."),
                                          QStringLiteral("N")});
    QCommandLineOption id =
            define({QStringLiteral("id"),
                    T("ID that requests carry (default: the unit's registration, else 0).",
                      "ID в запросах (по умолчанию из регистрации домофона, иначе 0)."),
                    QStringLiteral("N")});
    QCommandLineOption pin = define({QStringLiteral("pin"),
                                     T("PIN that requests carry, up to 4 ASCII characters "
                                       "(default: the unit's registration, else empty).",
                                       "ПИН в запросах, до 4 символов ASCII (по умолчанию из "
                                       "регистрации домофона, иначе пустой)."),
                                     QStringLiteral("TEXT")});
    QCommandLineOption count =
            define({QStringLiteral("count"),
                    T("Stop after N registrations (with --inventory: N units).",
                      "Остановиться после N регистраций (с --inventory: N домофонов)."),
                    QStringLiteral("N")});
    QCommandLineOption duration =
            define({QStringLiteral("duration"),
                    T("Stop after S seconds (default: until Ctrl+C; with --inventory 10).",
                      "Остановиться через S секунд (по умолчанию по Ctrl+C; с --inventory 10)."),
                    QStringLiteral("S")});
    QCommandLineOption inventory =
            define({QStringLiteral("inventory"),
                    T("Instead of every registration: one row per unit heard (with its bootloader "
                      "flag) once listening ends, then the count.",
                      "Вместо каждой регистрации: по строке на домофон (с признаком загрузчика) по "
                      "окончании, затем их число.")});
    QCommandLineOption call =
            define({QStringLiteral("call"), T("Call line: on or off.", "Разговор: on или off."),
                    QStringLiteral("on|off")});
    QCommandLineOption speaker =
            define({QStringLiteral("speaker"), T("Speaker: on or off.", "Динамик: on или off."),
                    QStringLiteral("on|off")});
    QCommandLineOption microphone = define({QStringLiteral("microphone"),
                                            T("Microphone: on or off.", "Микрофон: on или off."),
                                            QStringLiteral("on|off")});
    // Index 0 is relay 1, and so on. parseCliArguments() assigns relay1 to relay3 by these
    // indices, so the order of the entries must stay.
    QCommandLineOption relay[3] = {
            define({QStringLiteral("relay1"),
                    T("Relay 1: on (permanently), off, or SECONDS (1..253, on for that long).",
                      "Реле 1: on (постоянно), off или СЕКУНДЫ (1..253, включить на это время)."),
                    QStringLiteral("on|off|SECONDS")}),
            define({QStringLiteral("relay2"), T("Relay 2, as relay 1.", "Реле 2, как реле 1."),
                    QStringLiteral("on|off|SECONDS")}),
            define({QStringLiteral("relay3"), T("Relay 3, as relay 1.", "Реле 3, как реле 1."),
                    QStringLiteral("on|off|SECONDS")})};
    QCommandLineOption rate = define(
            {QStringLiteral("rate"),
             T("Sample rate the unit is asked for: 8000, 24000 or 48000 (default 8000).",
               "Частота дискретизации для домофона: 8000, 24000 или 48000 (по умолчанию 8000)."),
             QStringLiteral("HZ")});
    QCommandLineOption force = define(
            {QStringLiteral("force"),
             T("Load the image also when the unit's version is the same or newer (by default only "
               "an older version or a unit in its bootloader is updated).",
               "Загружать прошивку и при той же или более новой версии в домофоне (по умолчанию "
               "обновляются только более старая версия и домофон в загрузчике).")});
    QCommandLineOption map = define(
            {QStringLiteral("map"),
             T("Each unit's own settings (address, ID, PIN or any key) from the JSON object of "
               "FILE, by \"id:N\" or \"serial:HEX\"; units not in it are skipped.",
               "Собственные настройки каждого домофона (адрес, ID, ПИН или любой ключ) из объекта "
               "JSON в ФАЙЛЕ, по \"id:N\" или \"serial:HEX\"; домофоны не из него пропускаются."),
             QStringLiteral("FILE")});
    QCommandLineOption first =
            define({QStringLiteral("first"),
                    T("The first N units alone; the others only when all of them passed.",
                      "Сначала только первые N домофонов; остальные — только если все они прошли."),
                    QStringLiteral("N")});
    QCommandLineOption maxFailures = define({QStringLiteral("max-failures"),
                                             T("Start no further unit once K units have failed.",
                                               "Не начинать новых домофонов после K неудач."),
                                             QStringLiteral("K")});
    QCommandLineOption exclude = define({QStringLiteral("exclude"),
                                         T("Leave out this unit: HOST, HOST:PORT or id:N (may be "
                                           "repeated, or a comma-separated list).",
                                           "Пропустить домофон: HOST, HOST:PORT или id:N (можно "
                                           "повторять или перечислить через запятую)."),
                                         QStringLiteral("UNIT")});
    QCommandLineOption dryRun =
            define({QStringLiteral("dry-run"),
                    T("Send nothing: say what each unit would get, or why it is skipped.",
                      "Ничего не отправлять: сказать, что получит каждый домофон или почему он "
                      "пропущен.")});

    // Whether `argument` names an option that takes a value, as "--name"
    // or, long options taking one dash too, "-name".
    bool takesValue(const QString &argument) const
    {
        for (const QCommandLineOption &option : defined) {
            // An option counts as a flag when it has no value name. A new option that takes a
            // value must therefore be given one, or its value would be read as the command when it
            // stands in front.
            if (option.valueName().isEmpty())
                continue;
            for (const QString &name : option.names()) {
                // The whole argument is compared, so "--port=6000" does not match. That is right
                // for the scan: its value is inside the same argument and the next one must not be
                // consumed.
                if (argument == QLatin1String("--") + name || argument == QLatin1Char('-') + name)
                    return true;
            }
        }
        return false;
    }

    // The parser's help lists options in the order they are registered, so the order of the add()
    // calls is the order the user sees.
    void add(const QList<QCommandLineOption> &options)
    {
        for (const QCommandLineOption &option : options)
            parser.addOption(option);
    }

    // The value of a numeric option, or `fallback` when it was not given. The fallback need not
    // lie in the range: -1 for --listen-id or 0 for --first tells "not given" apart from every
    // accepted value. For an option given twice the parser returns the last value.
    int number(const QCommandLineOption &option, int minimum, int maximum, int fallback)
    {
        if (!parser.isSet(option))
            return fallback;
        int value = fallback;
        // A bad value does not stop the parsing: the error is noted, the fallback is returned and
        // the caller goes on. For "--port 0" the caller gets 5757, which is never used because
        // parseCliArguments() fails on the noted error at the latest.
        if (!parseNumber(parser.value(option), minimum, maximum, &value))
            error = T("--%1: expected a number in %2..%3, not '%4'",
                      "--%1: нужно число в пределах %2..%3, а не '%4'")
                            .arg(option.names().constLast())
                            .arg(minimum)
                            .arg(maximum)
                            .arg(echoed(parser.value(option)));
        return value;
    }
};

// The code for an on/off option. 0x00 comes back both for an option that was not given and for a
// word that is not understood; the second case differs by p.error being set.
quint8 switchValue(Parser &p, const QCommandLineOption &option)
{
    if (!p.parser.isSet(option))
        return 0x00;
    const QString value = p.parser.value(option);
    quint8 code = 0;
    if (Protocol::switchCodeFromWord(value, &code))
        return code;
    p.error = T("--%1: expected on or off, not '%2'", "--%1: нужно on или off, а не '%2'")
                      .arg(option.names().constLast(), echoed(value));
    return 0x00;
}

// Like switchValue(), but a relay also takes a number of seconds. The range in the message is text
// alone; what is accepted is decided by relayCodeFromWord(), so the two must agree.
quint8 relayValue(Parser &p, const QCommandLineOption &option)
{
    if (!p.parser.isSet(option))
        return 0x00;
    const QString value = p.parser.value(option);
    quint8 code = 0;
    if (Protocol::relayCodeFromWord(value, &code))
        return code;
    p.error = T("--%1: expected on, off or seconds 1..253, not '%2'",
                "--%1: нужно on, off или секунды 1..253, а не '%2'")
                      .arg(option.names().constLast(), echoed(value));
    return 0x00;
}

// Refuses a unit that a command would reach more than one unit at: the
// unspecified address 0.0.0.0, a broadcast address (the limited one or that
// of a local network), a multicast or reserved one.
bool checkSingle(const UnitName &name, const QString &text, QString *error)
{
    // A unit named by ID carries no address to judge at this point, so it passes.
    if (name.kind != UnitName::Kind::Address)
        return true;
    // The broadcast addresses of the local networks, read once.
    static const QSet<quint32> localBroadcasts = [] {
        // Runs at the first address checked and keeps its result for the life of the process, so a
        // network that comes up later is not in the set.
        QSet<quint32> addresses;
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &interface : interfaces) {
            const QList<QNetworkAddressEntry> entries = interface.addressEntries();
            for (const QNetworkAddressEntry &entry : entries) {
                // Entries without a broadcast address, such as those of point-to-point links, are
                // left out, and so is IPv6, since the set is compared with 32-bit addresses.
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                    && !entry.broadcast().isNull())
                    addresses.insert(entry.broadcast().toIPv4Address());
            }
        }
        return addresses;
    }();
    // The number is in host order, with the first octet on top. A host text that QHostAddress
    // cannot read also gives 0 and is refused with 0.0.0.0.
    const quint32 address = QHostAddress(name.host).toIPv4Address();
    const bool single = address != 0 && (address >> 28) < 0xE && !localBroadcasts.contains(address);
    if (!single) {
        *error = T("unit '%1': not the address of one unit (0.0.0.0, broadcast, multicast or "
                   "reserved)",
                   "домофон '%1': это не адрес одного домофона (0.0.0.0, широковещательный, "
                   "групповой или зарезервированный)")
                         .arg(echoed(text));
        return false;
    }
    return true;
}

// A unit named on the command line.
bool parseUnit(const QString &text, UnitName *name, QString *error)
{
    QString message;
    if (!UnitName::parse(text, name, &message)) {
        // The message names the text; a long one is cut.
        *error = message.replace(text, echoed(text));
        return false;
    }
    // Runs after a successful parse because it reads the kind and host that UnitName::parse() has
    // filled in.
    return checkSingle(*name, text, error);
}

// The whole of a file of at most `limit` bytes ('-': standard input), as
// far as it can be read: a device or an endless stream gives up at the limit.
bool readLimited(const QString &path, qint64 limit, const QString &what, QByteArray *contents,
                 QString *error)
{
    QFile file;
    // With "-" the process's standard input is read instead of a file. In the other branch the
    // comma operator sets the name first and then yields the result of open().
    const bool opened = path == QLatin1String("-")
            ? file.open(stdin, QIODevice::ReadOnly)
            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = T("%1: cannot read '%2': %3", "%1: не удаётся прочитать '%2': %3")
                         .arg(what, echoed(path), file.errorString());
        return false;
    }
    *contents = file.read(limit + 1);
    // One byte more than allowed was asked for, which tells a file of exactly the limit from a
    // longer one without trusting a reported size: 16384 bytes pass for a settings file, while
    // 16385 or an endless stream fail.
    if (contents->size() > limit) {
        *error = T("%1: '%2' is larger than %3 KiB", "%1: '%2' больше %3 КиБ")
                         .arg(what, echoed(path))
                         .arg(limit / 1024);
        return false;
    }
    return true;
}

// Appends the units of a file to *units, behind those already there. It stops at the first bad
// line and names it; units of earlier lines then stay in the list, and the caller drops out with
// the error.
bool readUnitsFile(const QString &path, QList<UnitName> *units, QString *error)
{
    QByteArray contents;
    if (!readLimited(path, MaxUnitsBytes, QStringLiteral("--units"), &contents, error))
        return false;
    // Empty lines are kept by the split, so index + 1 is the line number an editor shows. The
    // empty piece behind a final newline is skipped below like any blank line.
    const QList<QByteArray> lines = contents.split('\n');
    for (int index = 0; index < lines.size(); ++index) {
        QString line = QString::fromUtf8(lines.at(index));
        // The first '#' ends the line wherever it stands, so a PIN that contains one cannot be
        // given in a units file.
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        // Also takes off the carriage return of a file with Windows line ends.
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        UnitName name;
        QString message;
        // The unit name alone, which checkSingle() quotes in its message: for "id:7 --id 7 --pin
        // 1234" it is "id:7". The whole line goes to UnitsLine::parse(), which handles the options
        // behind the name.
        const QString first = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        // The order counts: checkSingle() may look at `name` only once the parse has filled it.
        // Both write to the same message, which gets the file name and line number in front, as in
        // "bench.txt:3: ...".
        if (!UnitsLine::parse(line, &name, &message) || !checkSingle(name, first, &message)) {
            *error = QStringLiteral("%1:%2: %3")
                             .arg(echoed(path))
                             .arg(index + 1)
                             .arg(message.replace(line, echoed(line)));
            return false;
        }
        units->append(name);
    }
    return true;
}

} // namespace

// Gives the words a user types for the command, two of them for the settings commands. The switch
// has no default label, so a compiler that warns about unhandled enumerators can point at a new
// command that lacks its case.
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
    case CliOptions::Command::Images:
        return QStringLiteral("images");
    }
    // Reached only for a value that is none of the enumerators.
    return QString();
}

// Expects the program name as the first argument and drops it; an empty list ends in "no command
// given". The options are complete only when the outcome is Run: with Error they hold whatever was
// set before the failure, and with Help there is just a text.
CliParse parseCliArguments(const QStringList &arguments)
{
    CliParse result;
    CliOptions &o = result.options;
    // The arguments as they were given, before the scan below takes them apart.
    o.arguments = arguments.mid(1);
    // Marks the shared result as failed and returns a copy of it, so that every check can leave
    // with one return statement. A later message replaces any text set before.
    const auto fail = [&](const QString &message) {
        result.outcome = CliParse::Outcome::Error;
        result.text = message;
        return result;
    };

    // The command is the first argument that is neither an option nor an
    // option's value; options may stand before and after it.
    const Parser definitions;
    // The scan splits the arguments in three. For "--port 6000 version id:7" `leading` becomes
    // "--port", "6000", the command is "version" and `rest` keeps "id:7".
    QStringList rest = arguments.mid(1);
    QStringList leading;
    // The help and version options end the scan although they start with a dash, and are then
    // treated as the command. So "--json --help" shows the general help, whereas "version --help"
    // is left for the parser of that command.
    while (!rest.isEmpty() && rest.first().startsWith(QLatin1Char('-'))
           && rest.first() != QLatin1String("--help") && rest.first() != QLatin1String("-h")
           && rest.first() != QLatin1String("--version")) {
        // An option that is not defined moves over alone, as if it took no value. For "--foo
        // version" the command is still found, and the parse further down then rejects --foo by
        // name.
        const QString option = rest.takeFirst();
        leading << option;
        // The next argument is taken as the value whatever it looks like, so the "-" of "--units
        // -" is not mistaken for another option. The check for an empty list covers a value option
        // that ends the line.
        if (definitions.takesValue(option) && !rest.isEmpty())
            leading << rest.takeFirst();
    }
    // Reached with no arguments at all and also when there were nothing but options.
    if (rest.isEmpty())
        return fail(T("no command given", "не указана команда"));
    const QString command = rest.takeFirst();
    // Answered before the leading options are parsed, so a mistake among those does not keep the
    // user from the help.
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help")) {
        result.outcome = CliParse::Outcome::Help;
        result.text = overview();
        return result;
    }
    if (command == QLatin1String("--version")) {
        // The outcome Help serves for the version as well: there is a text to show and nothing to
        // run.
        result.outcome = CliParse::Outcome::Help;
        // DORMIKON_VERSION must expand to a string literal, as QStringLiteral accepts nothing
        // else.
        result.text = QStringLiteral("dormikon-cli %1\n").arg(QStringLiteral(DORMIKON_VERSION));
        return result;
    }
    // These three texts are used for a command's --help alone. Each branch below sets the command
    // and its usage line; `about` stays empty where the option list says enough.
    QString usage;
    QString about; // a few lines after the usage line
    QString examples;
    if (command == QLatin1String("listen")) {
        o.command = CliOptions::Command::Listen;
        usage = QStringLiteral("listen [OPTIONS]");
        examples = QStringLiteral("  dormikon-cli listen --count 3\n"
                                  "  dormikon-cli listen --inventory --duration 5 --json\n");
    } else if (command == QLatin1String("version")) {
        o.command = CliOptions::Command::Version;
        usage = QStringLiteral("version [OPTIONS] [UNIT...]");
        examples = QStringLiteral("  dormikon-cli version 192.168.0.40:5757 --id 1 --pin 1234\n"
                                  "  dormikon-cli version --all --wait 5 --json\n");
    } else if (command == QLatin1String("control")) {
        o.command = CliOptions::Command::Control;
        usage = QStringLiteral("control [OPTIONS] [UNIT...]");
        about = T("At least one of --call, --speaker, --microphone, --relay1..3, --rate.\n",
                  "Нужен хотя бы один из --call, --speaker, --microphone, --relay1..3, --rate.\n");
        examples = QStringLiteral("  dormikon-cli control id:7 --relay1 5\n"
                                  "  dormikon-cli control 192.168.0.40:5757 --call off\n");
    } else if (command == QLatin1String("settings")) {
        // read or write must follow directly: options may stand before "settings" or after the
        // action, but "settings --json read" takes "--json" as the action and fails.
        const QString action = rest.isEmpty() ? QString() : rest.takeFirst();
        if (action == QLatin1String("read")) {
            o.command = CliOptions::Command::SettingsRead;
            usage = QStringLiteral("settings read [OPTIONS] [UNIT...]");
            examples = QStringLiteral("  dormikon-cli settings read id:7 > unit.json\n"
                                      "  dormikon-cli settings read id:7 --json > unit.jsonl\n");
        } else if (action == QLatin1String("write")) {
            o.command = CliOptions::Command::SettingsWrite;
            usage = QStringLiteral("settings write FILE [OPTIONS] [UNIT...]");
            about = T("The keys of FILE are those of 'settings read' (its --json line is taken\n"
                      "too); keys left out keep the unit's values. speakerVolume is 1..4, or\n"
                      "1..63 on hardware type 7: a unit named id:N is held to the range of the\n"
                      "type its registration gives, one named HOST:PORT, whose type is not\n"
                      "known, to 1..63. For several units (--all, --units) FILE holds the\n"
                      "settings they share, without deviceIp, deviceNumber and pin; --map\n"
                      "gives each unit its own. Every write is read back and compared, and\n"
                      "the unit must register from its new address within --wait seconds.\n",
                      "Ключи ФАЙЛА — те же, что у 'settings read' (принимается и его строка\n"
                      "--json); ключи, которых нет, сохраняют значения домофона. speakerVolume —\n"
                      "1..4, или 1..63 на типе оборудования 7: домофон id:N проверяется по типу\n"
                      "из его регистрации, домофон HOST:PORT, тип которого неизвестен, — по\n"
                      "1..63. Для нескольких домофонов (--all, --units) ФАЙЛ содержит общие\n"
                      "настройки, без deviceIp, deviceNumber и pin; --map даёт каждому свои.\n"
                      "Каждая запись читается обратно и сравнивается, и домофон должен\n"
                      "зарегистрироваться с нового адреса за --wait секунд.\n");
            examples = QStringLiteral(
                    "  dormikon-cli settings write unit.json id:7\n"
                    "  dormikon-cli settings write shared.json --all --map units.json --first 2\n"
                    "  dormikon-cli settings write shared.json --units bench.txt --dry-run\n");
        } else if (action == QLatin1String("--help") || action == QLatin1String("-h")) {
            // Without read or write there is no command yet whose options could be listed, so the
            // text just points to the two helps.
            result.outcome = CliParse::Outcome::Help;
            result.text = T("Usage: dormikon-cli settings read|write ...\n"
                            "See 'dormikon-cli settings read --help' and "
                            "'dormikon-cli settings write --help'.\n",
                            "Использование: dormikon-cli settings read|write ...\n"
                            "См. 'dormikon-cli settings read --help' и "
                            "'dormikon-cli settings write --help'.\n");
            return result;
        } else {
            // A bare "settings" ends here too, with an empty action.
            return fail(T("settings: expected read or write", "settings: нужно read или write"));
        }
    } else if (command == QLatin1String("mac")) {
        o.command = CliOptions::Command::Mac;
        usage = QStringLiteral("mac MAC [OPTIONS] UNIT");
        examples = QStringLiteral("  dormikon-cli mac 00:1A:2B:3C:4D:5F id:7\n");
    } else if (command == QLatin1String("firmware")) {
        o.command = CliOptions::Command::Firmware;
        usage = QStringLiteral("firmware [OPTIONS] [UNIT...]");
        examples = QStringLiteral("  dormikon-cli firmware id:7\n"
                                  "  dormikon-cli firmware --all --first 1 --max-failures 2 "
                                  "--report record.jsonl\n");
    } else if (command == QLatin1String("images")) {
        o.command = CliOptions::Command::Images;
        usage = QStringLiteral("images [OPTIONS]");
        examples = QStringLiteral("  dormikon-cli images --json\n");
    } else {
        return fail(T("unknown command '%1'", "неизвестная команда '%1'").arg(echoed(command)));
    }

    // The second Parser, this time with options registered. Because it gets just those the command
    // takes, an option of another command, such as --relay1 with "version", is reported as unknown
    // by the parse.
    Parser p;
    // Makes "-port" mean the same as "--port". takesValue() accepts these two forms, and both must
    // stay in step, or the scan for the command and the real parse would split the arguments
    // differently.
    p.parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.add({p.json, p.help});
    const bool images = o.command == CliOptions::Command::Images;
    if (!images)
        p.add({p.port, p.soundPort, p.report});
    // Everything but listen and images works on units. The same flag decides below how the
    // positional arguments are read, so a new command without units has to be excluded here.
    const bool unitCommand = o.command != CliOptions::Command::Listen && !images;
    if (unitCommand)
        p.add({p.all, p.units, p.type, p.wait, p.parallel, p.id, p.pin});
    if (!images)
        p.add({p.from, p.listenId});
    // The two commands that go through many units in stages. The flag registers the options here
    // and guards the reading of their values further down.
    const bool rollout = o.command == CliOptions::Command::Firmware
            || o.command == CliOptions::Command::SettingsWrite;
    if (rollout)
        p.add({p.first, p.maxFailures, p.exclude, p.dryRun});
    switch (o.command) {
    case CliOptions::Command::Listen:
        p.add({p.count, p.duration, p.inventory});
        break;
    case CliOptions::Command::Control:
        p.add({p.call, p.speaker, p.microphone, p.relay[0], p.relay[1], p.relay[2], p.rate});
        break;
    case CliOptions::Command::Firmware:
        p.add({p.force});
        break;
    case CliOptions::Command::SettingsWrite:
        p.add({p.map});
        break;
    // version, settings read, mac and images have nothing beyond the shared groups above.
    default:
        break;
    }

    // parse() returns false on an error, whereas process() would print and end the program itself.
    // The command word is left out, so the positional arguments are just a file or MAC and the
    // units, and options before and after the command count alike. An unknown option or a missing
    // value fails here even when --help is present.
    if (!p.parser.parse(QStringList {QString::fromLatin1(Program)} + leading + rest))
        return fail(CliOutput::echoed(p.parser.errorText(), 256));
    // Comes before all checks of values and units, so "mac --help" works without an address or a
    // unit.
    if (p.parser.isSet(p.help)) {
        result.outcome = CliParse::Outcome::Help;
        QString options = p.parser.helpText();
        // The generated text starts with its own usage line.
        options = options.mid(options.indexOf(QLatin1Char('\n')) + 1);
        // The toolkit's own heading, in the tool's language.
        options.replace(QStringLiteral("Options:\n"), T("Options:\n", "Параметры:\n"));
        // arg() applies to the first line alone, before the other parts are joined, so a percent
        // sign in them would not be taken for a placeholder.
        result.text = T("Usage: dormikon-cli %1\n", "Использование: dormikon-cli %1\n").arg(usage)
                + about + options + T("\nExamples:\n", "\nПримеры:\n") + examples;
        return result;
    }

    o.json = p.parser.isSet(p.json);
    // Leaves here because the options read below were not registered for images. --json is read
    // before this point since images does take it.
    if (images) {
        if (!p.parser.positionalArguments().isEmpty())
            return fail(T("images takes no units", "images не принимает домофонов"));
        result.outcome = CliParse::Outcome::Run;
        return result;
    }
    // The accepted range and the fallback both fit 16 bits, so the conversion loses nothing.
    o.listenPort = quint16(p.number(p.port, 1, 65535, 5757));
    o.soundPort = quint16(p.number(p.soundPort, 1, 65535, 5758));
    if (p.parser.isSet(p.report)) {
        o.reportFile = p.parser.value(p.report);
        // Tells an empty name, as in --report "", from an option that was not given, which leaves
        // reportFile as it was.
        if (o.reportFile.isEmpty())
            return fail(T("--report: a file name is needed", "--report: нужно имя файла"));
    }
    if (p.parser.isSet(p.from)) {
        const QString value = p.parser.value(p.from);
        const int colon = value.indexOf(QLatin1Char(':'));
        const QString host = colon < 0 ? value : value.left(colon);
        int fromPort = 0;
        const std::optional<quint32> address = Protocol::parseIPv4(host, true);
        // The port is parsed only when there is a colon, so a host alone is accepted, but a colon
        // with nothing behind it is an error. Past this check `address` is known to hold a value.
        if (!address || (colon >= 0 && !parseNumber(value.mid(colon + 1), 0, 65535, &fromPort)))
            return fail(T("--from: expected HOST or HOST:PORT, not '%1'",
                          "--from: нужно HOST или HOST:PORT, а не '%1'")
                                .arg(echoed(value)));
        // Stored in the form dottedAddress() gives to the parsed number, not as the user typed it.
        o.fromHost = Protocol::dottedAddress(*address);
        o.fromPort = quint16(fromPort);
    }
    // 0 is an ID one can ask for, so "no filter" is -1 and the tests use >= 0.
    o.listenId = p.number(p.listenId, 0, 65534, -1);
    if (!o.fromHost.isEmpty() && o.listenId >= 0)
        return fail(T("--from and --listen-id exclude each other",
                      "--from и --listen-id исключают друг друга"));

    QStringList positional = p.parser.positionalArguments();
    // These two commands take their own argument before any unit. It has to be removed from the
    // list first: for "settings write unit.json id:7" the file name would otherwise be parsed as a
    // unit.
    if (o.command == CliOptions::Command::SettingsWrite || o.command == CliOptions::Command::Mac) {
        if (positional.isEmpty())
            return fail(o.command == CliOptions::Command::Mac
                                ? T("mac: the new MAC address is missing",
                                    "mac: не указан новый MAC адрес")
                                : T("settings write: the JSON file is missing",
                                    "settings write: не указан файл JSON"));
        const QString first = positional.takeFirst();
        if (o.command == CliOptions::Command::Mac) {
            // The address is checked in two steps: macFromText() must be able to read the text,
            // then checkMac() may still list reasons against the address. It gets the text in
            // upper case, and all its problems are shown, one per line. o.mac is set when both
            // have passed.
            const std::optional<QByteArray> mac = Protocol::macFromText(first);
            if (!mac)
                return fail(T("mac: expected HH:HH:HH:HH:HH:HH, not '%1'",
                              "mac: нужно HH:HH:HH:HH:HH:HH, а не '%1'")
                                    .arg(echoed(first)));
            const QStringList problems = Protocol::checkMac(first.toUpper());
            if (!problems.isEmpty())
                return fail(problems.join(QLatin1Char('\n')));
            o.mac = *mac;
        } else {
            // Just the name is kept here. The file is read near the end, after the checks on the
            // units, so a mistake in those is reported without touching it.
            o.settingsFile = first;
        }
    }

    if (unitCommand) {
        // qAsConst keeps the range loop from detaching the list. Units are kept in the order
        // given, and one that is named twice is entered twice.
        for (const QString &text : qAsConst(positional)) {
            UnitName name;
            QString message;
            if (!parseUnit(text, &name, &message))
                return fail(message);
            o.units.append(name);
        }
        // Units from the file are added behind those of the command line, so both ways of naming
        // them can be combined.
        if (p.parser.isSet(p.units)) {
            QString message;
            if (!readUnitsFile(p.parser.value(p.units), &o.units, &message))
                return fail(message);
        }
        o.all = p.parser.isSet(p.all);
        // Type 0 is an accepted filter, so -1 stands for none.
        o.typeFilter = p.number(p.type, 0, 255, -1);
        o.waitSeconds = p.number(p.wait, 1, 3600, 10);
        o.parallel = p.number(p.parallel, 1, 256, 1);
        // Assigned only when given, so that an explicit ID 0 stays distinct from no ID, for which
        // the help promises the one from the unit's registration.
        if (p.parser.isSet(p.id))
            o.deviceId = quint16(p.number(p.id, 0, 65534, 0));
        if (p.parser.isSet(p.pin)) {
            const QString pinText = p.parser.value(p.pin);
            // The window's PIN rule.
            if (!Protocol::isValidPin(pinText))
                return fail(T("--pin: up to 4 ASCII characters", "--pin: до 4 символов ASCII"));
            o.pin = pinText;
        }
        // Tests the list after the units file was read, so it covers both sources at once.
        if (o.all && !o.units.isEmpty())
            return fail(T("--all excludes units named on the command line or in --units",
                          "--all исключает домофоны, названные в командной строке или в --units"));
        // A units file that holds nothing but comments and blank lines ends here too, as it has
        // added no unit.
        if (!o.all && o.units.isEmpty())
            return fail(T("no unit given: name one (HOST:PORT or id:N), --units FILE or --all",
                          "не указан домофон: назовите его (HOST:PORT или id:N), --units ФАЙЛ "
                          "или --all"));
        if (o.typeFilter >= 0 && !o.all)
            return fail(T("--type only goes with --all", "--type — только вместе с --all"));
        // With --all or an empty list mostly dealt with above, what this catches in practice is
        // --all itself and a second unit, also one that came from --units.
        if (o.command == CliOptions::Command::Mac && (o.all || o.units.size() != 1))
            return fail(T("mac gives one unit its own identity: name exactly one unit",
                          "mac даёт домофону его собственный адрес: назовите ровно один домофон"));
    } else if (!positional.isEmpty()) {
        // Only listen gets here with a positional argument: images has returned already and all
        // other commands take units.
        return fail(T("listen takes no units: use --from or --listen-id",
                      "listen не принимает домофонов: используйте --from или --listen-id"));
    }

    if (rollout) {
        // The range starts at 1, so 0 is free to mean that neither a first group nor a limit of
        // failures was asked for.
        o.rollout.first = p.number(p.first, 1, 1 << 20, 0);
        o.rollout.maxFailures = p.number(p.maxFailures, 1, 1 << 20, 0);
        for (const QString &value : p.parser.values(p.exclude)) {
            for (const QString &entry : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                QString message;
                if (!Rollout::checkExclusion(entry.trimmed(), &message))
                    return fail(message.replace(entry, echoed(entry)));
                // Stored without surrounding blanks, in the same form that was checked above, so
                // "id:7, id:9" in quotes works.
                o.rollout.exclude << entry.trimmed();
            }
        }
        o.dryRun = p.parser.isSet(p.dryRun);
    }

    if (o.command == CliOptions::Command::Listen) {
        o.inventory = p.parser.isSet(p.inventory);
        o.count = p.number(p.count, 1, 1 << 30, -1);
        // 0 means no time limit. An inventory prints its rows once listening ends, so it gets 10
        // seconds by default, while plain listening goes on until Ctrl+C.
        o.durationSeconds = p.number(p.duration, 1, 1 << 20, o.inventory ? 10 : 0);
        // An explicit count replaces the default time: "--inventory --count 5" first gets 10
        // seconds, then 0, and ends with the fifth unit. When --duration is given as well, both
        // limits hold.
        if (o.inventory && p.parser.isSet(p.count) && !p.parser.isSet(p.duration))
            o.durationSeconds = 0;
    } else if (o.command == CliOptions::Command::Control) {
        // An option that was not given leaves 0x00 in its field. The same value stands in for a
        // bad word, which the check of p.error at the end turns into a failure.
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
            // Compared as text, so "08000" or "8000.0" is refused.
            if (!rates.contains(rate))
                return fail(T("--rate: expected 8000, 24000 or 48000, not '%1'",
                              "--rate: нужно 8000, 24000 или 48000, а не '%1'")
                                    .arg(echoed(rate)));
            // The position in the list is what gets stored, so its order is part of the meaning:
            // 8000 gives 0, 24000 gives 1 and 48000 gives 2.
            o.control.rateIndex = quint8(rates.indexOf(rate));
        }
        // A control request without an action would still switch the unit's
        // sample rate to the default.
        bool action = p.parser.isSet(p.rate);
        // Asks whether an option was given, not whether its code differs from 0x00. With "--call
        // maybe" the code is 0x00, but the user then reads what is wrong with --call instead of
        // being told that no action was named.
        for (const QCommandLineOption &option :
             {p.call, p.speaker, p.microphone, p.relay[0], p.relay[1], p.relay[2]})
            action = action || p.parser.isSet(option);
        if (!action)
            return fail(T("control: no action given: name at least one of --call, --speaker, "
                          "--microphone, --relay1, --relay2, --relay3, --rate",
                          "control: не указано действие: нужен хотя бы один из --call, "
                          "--speaker, --microphone, --relay1, --relay2, --relay3, --rate"));
    } else if (o.command == CliOptions::Command::Firmware) {
        o.force = p.parser.isSet(p.force);
    } else if (o.command == CliOptions::Command::SettingsWrite) {
        QString message;
        QByteArray json;
        // Reading and checking the file while parsing means that a bad one stops the run before
        // any unit is contacted.
        if (!readLimited(o.settingsFile, MaxSettingsBytes, QStringLiteral("settings write"), &json,
                         &message))
            return fail(message);
        // The parser's message is put behind the file name. What it delivers is then checked by
        // checkBeforeRead(), which works on the file's settings alone, without those of a unit.
        if (!SettingsFile::parse(json, &o.settings, &message))
            return fail(QStringLiteral("%1: %2").arg(echoed(o.settingsFile), message));
        if (!SettingsJson::checkBeforeRead(o.settings, &message))
            return fail(message);
        if (p.parser.isSet(p.map)) {
            o.mapFile = p.parser.value(p.map);
            // Loaded before the check below, which needs to know whether the mapping has any
            // entries.
            if (!o.identities.load(o.mapFile, &message))
                return fail(message);
        }
        // Several units share what the file gives; what is each unit's own
        // comes from the mapping file.
        const QStringList identity = SettingsJson::identityKeysIn(o.settings);
        // One unit without a mapping may get everything from the file, so a full "settings read"
        // result can go back to id:7. With --all, a second unit or a filled mapping, keys such as
        // deviceIp in the shared file would give several units the same identity, so the write is
        // refused and the keys are listed.
        if ((o.all || o.units.size() > 1 || !o.identities.isEmpty()) && !identity.isEmpty())
            return fail(T("settings write to several units: %1 gives what is each unit's own "
                          "(%2); give that per unit with --map FILE",
                          "settings write для нескольких домофонов: %1 задаёт собственные "
                          "параметры домофона (%2); задайте их для каждого через --map ФАЙЛ")
                                .arg(echoed(o.settingsFile), identity.join(QStringLiteral(", "))));
    }
    // Must stay behind the last call of number(), switchValue() and relayValue(), which report
    // through this text alone. Direct failures come first: "version --port 0" without a unit is
    // told about the missing unit, not the port.
    if (!p.error.isEmpty())
        return fail(p.error);

    // `o` refers into `result`, so the options are already in place and nothing has to be copied.
    result.outcome = CliParse::Outcome::Run;
    return result;
}
