/*
 * Turns the command line into a SimOptions. A table gives each option a name, a handler that
 * checks the value and stores it straight into the struct, and a phrase saying what was expected;
 * the handlers only report success or failure, and parseSimOptions() words the error. Rules that
 * span several options wait until all arguments are read, so the order of the options does not
 * matter to them. The help text is a separate literal and has to be kept in step with the table by
 * hand. Two small functions at the end work out values that depend on the options: the next
 * address a unit may use and the jitter in force.
 */
#include "simoptions.h"

#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Accepts a decimal number within minimum and maximum, both included, with blanks around it
// ignored. On failure *value keeps what it had, so callers may preset a default. Empty text,
// trailing letters and numbers too large for 64 bits all fail in toLongLong().
bool parseInt(const QString &text, qint64 minimum, qint64 maximum, qint64 *value)
{
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok, 10);
    if (!ok || parsed < minimum || parsed > maximum)
        return false;
    *value = parsed;
    return true;
}

// Reads pairs of hexadecimal digits, with colons dropped first, so a MAC address may be written
// 00:1A:2B:3C:4D:5E or as 12 plain digits. A negative byteCount accepts any whole number of bytes,
// none included. *bytes is written only on success.
bool parseHexBytes(const QString &text, int byteCount, QByteArray *bytes)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    QString digits = text.trimmed();
    digits.remove(QLatin1Char(':'));
    // The check comes before fromHex(), which skips characters that are not hexadecimal instead of
    // reporting them. An odd count would leave half a byte.
    if (!hex.match(digits).hasMatch() || digits.size() % 2 != 0)
        return false;
    if (byteCount >= 0 && digits.size() != 2 * byteCount)
        return false;
    *bytes = QByteArray::fromHex(digits.toLatin1());
    return true;
}

bool isIPv4(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol;
}

// The upper limit of both --units and --audio-unit. The help text and the expected phrases in the
// table spell the number out, so they change with it.
constexpr int MaxUnits = 10000;

// What --units needs of the other options: room for every unit's ID, PIN,
// address or port.
bool checkUnitOptions(const SimOptions &o, QString *error)
{
    // Stores the message and returns false, so that each check below can report and leave in one
    // statement.
    const auto fail = [error](const QString &text) {
        *error = text;
        return false;
    };
    // The three fractions share out the same units, so together they may take at most all of them.
    // The small slack lets through a sum that rounding in binary has pushed just above 1, as can
    // happen with decimal fractions that should add up to it.
    if (o.silentFraction + o.refuseFraction + o.slowFraction > 1.0 + 1e-9)
        return fail(QStringLiteral("--silent-fraction, --refuse-fraction and --slow-fraction "
                                   "add up to more than 1"));
    // The last unit has ID deviceId + units - 1. With --id 65000, 536 units end at 65535 and pass,
    // while 537 would need 65536.
    if (int(o.deviceId) + o.units - 1 > 65535)
        return fail(QStringLiteral("--id %1 leaves no room for %2 units below 65536")
                            .arg(o.deviceId)
                            .arg(o.units));
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
    // One unit may have any printable PIN, but a fleet counts upwards from it, so here it must be
    // a number. An empty PIN, accepted by the option itself, is refused at this point.
    if (!digits.match(o.pinText).hasMatch())
        return fail(
                QStringLiteral("--pin '%1' with --units: expected 1 to 4 digits").arg(o.pinText));
    // The width of the text sets how many PINs exist: two digits give 100, so 100 units pass and
    // 101 do not. The test is about width alone, whatever number the PIN starts from, and leading
    // zeros count as digits.
    if (std::pow(10.0, o.pinText.size()) < o.units)
        return fail(QStringLiteral("--pin '%1' has too few digits for %2 distinct PINs")
                            .arg(o.pinText)
                            .arg(o.units));
    // The table has already limited the number to 1..MaxUnits; only here is the real number of
    // units known.
    if (o.audioUnit > o.units)
        return fail(QStringLiteral("--audio-unit %1 is not one of the %2 units")
                            .arg(o.audioUnit)
                            .arg(o.units));
    if (!o.flashOutFile.isEmpty())
        return fail(QStringLiteral("--flash-out names one file: not with --units"));
    if (o.unitsOn == SimOptions::UnitsOn::Ports) {
        // Both port ranges must fit, each on its own. Port 0 asks for any free port per unit and
        // so has no range to check. Port 65000 with 600 units would end at 65599 and is refused.
        for (const quint16 port : {o.commandPort, o.soundPort}) {
            if (port != 0 && int(port) + o.units - 1 > 65535)
                return fail(QStringLiteral("port %1 leaves no room for %2 units below 65536")
                                    .arg(port)
                                    .arg(o.units));
        }
        // What follows concerns consecutive addresses only; on ports all units share the one
        // --bind address.
        return true;
    }
    quint32 address = o.bindAddress.toIPv4Address();
    // The first byte of the address in host byte order, so this accepts the loopback network
    // alone.
    if ((address >> 24) != 127)
        return fail(QStringLiteral("--units-on addresses needs a --bind address in "
                                   "127.0.0.0/8"));
    for (int i = 0; i < o.units; ++i, ++address) {
        address = usableUnitAddress(address);
        if (address > 0x7FFFFFFEu)
            return fail(QStringLiteral("%1 units from %2 run past 127.255.255.254")
                                .arg(o.units)
                                .arg(o.bindAddress.toString()));
    }
    return true;
}

} // namespace

// Splits HOST:PORT and accepts only an IPv4 address or localhost, without any name lookup. Both
// outputs are written together at the end, so a failure leaves the two of them as they were. The
// port must be 1..65535; 0 is refused because this names a destination, not a local port to be
// chosen.
bool parseHostPort(const QString &text, QHostAddress *address, quint16 *port)
{
    // The last colon is the separator. An IPv6 address also gets past this split, but the IPv4
    // test below refuses it. A colon at the very start means that the host is empty.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const QString host = text.left(colon).trimmed();
    qint64 number = 0;
    if (!parseInt(text.mid(colon + 1), 1, 65535, &number))
        return false;
    QHostAddress parsed;
    // Compared without regard to case and replaced by the fixed loopback address, since
    // setAddress() takes numeric addresses and does not resolve names.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        parsed = QHostAddress(QStringLiteral("127.0.0.1"));
    else if (!parsed.setAddress(host) || !isIPv4(parsed))
        return false;
    *address = parsed;
    *port = quint16(number);
    return true;
}

// The text main() prints for --help. Nothing in it is derived from the option table or from
// SimOptions: a new option, a changed range or a changed default needs an edit here too. Lines are
// broken by hand.
QString simHelpText()
{
    return QStringLiteral(
            "Usage: dormikon-doorphone-sim [OPTION]...\n"
            "A door phone on the local machine: it registers with the configurator, answers\n"
            "its commands and exchanges audio with it. Standard output has one line per\n"
            "event: '# ready command ADDR:PORT sound ADDR:PORT' once both sockets are bound\n"
            "('# moved ...' after a settings write moves them), '> HOST:PORT HEX' for every\n"
            "datagram sent, '< HOST:PORT HEX' for every datagram received, and other\n"
            "information on lines starting with '# '. It sends nowhere outside 127.0.0.0/8\n"
            "unless --server names such a host.\n"
            "\n"
            "Network:\n"
            "  --server HOST:PORT      configurator command port to register with; HOST is\n"
            "                          an IPv4 address or localhost (default 127.0.0.1:5757)\n"
            "  --bind ADDR             local IPv4 address of both sockets (default 127.0.0.1)\n"
            "  --port N                local command port, 0 = any free (default 0)\n"
            "  --sound-port N          local sound port, 0 = any free (default 0)\n"
            "  --interval MS           registration interval (default 1000)\n"
            "\n"
            "Identity:\n"
            "  --id N                  door-phone ID, 0..65535 (default 1)\n"
            "  --pin TEXT              PIN, up to 4 ASCII characters (default 1234)\n"
            "  --type N                hardware type, 0..255; types 1 and 2 have 32768 bytes\n"
            "                          of flash, the others 65536 (default 1)\n"
            "  --version MAJ.MIN       firmware version, kept in the last two flash bytes\n"
            "                          (default 2.5)\n"
            "  --codec pcm|alaw|N      codec bits 1-2 of registration byte 42, N = 0..3;\n"
            "                          alaw = 1 (default pcm = 0)\n"
            "  --status HEX4           status bytes 41,42 of the registration before the\n"
            "                          codec bits are merged in, e.g. 0801; the outputs\n"
            "                          (bits 0-5 of byte 41) then follow the control\n"
            "                          command (default 0000)\n"
            "  --events P,B,S1,S2      power, button, sensor 1, sensor 2 event values\n"
            "                          carried by the next registration only\n"
            "                          (default 0,0,0,0)\n"
            "  --processor HEX6        processor model, 3 bytes (default 0ABC01)\n"
            "  --serial HEX22          serial number, 11 bytes\n"
            "                          (default 0102030405060708090A0B)\n"
            "  --mac HEX12             MAC address, 6 bytes (default 001A2B3C4D5E)\n"
            "\n"
            "Answers (default: the command's real behaviour with result code 0; a request\n"
            "with another ID or PIN gets result code 3, an unknown command 255):\n"
            "  --answer-result N       result code of every answer, 0..255\n"
            "  --answer-payload HEX    payload after the 22-byte answer header instead of\n"
            "                          the real one (may be empty)\n"
            "  --answer-size N         truncate or zero-extend every answer to exactly N\n"
            "                          bytes, 0..65507\n"
            "  --answer-delay MS       delay before each answer (default 0)\n"
            "  --busy N                first answer each request N times with result code 1\n"
            "                          (default 0)\n"
            "  --busy-interval MS      time between those answers and before the real one\n"
            "                          (default 3000)\n"
            "  --drop N                ignore the first N transmissions of each request\n"
            "                          (default 0)\n"
            "  --answer-earlier        answer each transmission with the sequence of the\n"
            "                          transmission before it; the first is not answered\n"
            "  --no-answer             never answer (the commands are still carried out)\n"
            "  --answer-to source|server\n"
            "                          where answers go: the request's source (default) or\n"
            "                          the server it registers with\n"
            "  --drop-rate PCT         drop this percentage of answers at random (default 0)\n"
            "  --seed N                seed of --drop-rate and the --audio-* faults\n"
            "                          (default 1)\n"
            "\n"
            "Audio:\n"
            "  --audio off|silence|tone:HZ|wav:FILE\n"
            "                          what it sends every 20 ms to the sound port named by\n"
            "                          the acknowledgement; FILE is a PCM WAV file,\n"
            "                          converted to 8-bit mono at --rate and looped\n"
            "                          (default silence)\n"
            "  --rate 8000|24000|48000 sample rate (default 8000)\n"
            "  --record FILE           write the received samples, decoded to 8-bit PCM, to\n"
            "                          a WAV file at exit\n"
            "  --echo                  send every packet received straight back, instead of\n"
            "                          the --audio source\n"
            "  --stats                 print '# audio-stats received=N sent=N rate=PKTS_PER_S\n"
            "                          drift=PKTS p50=MS p99=MS max=MS' every second and at\n"
            "                          exit: packets received and sent, the received rate,\n"
            "                          received packets minus 20 ms intervals since the\n"
            "                          first, and the deviation of their arrival intervals\n"
            "                          from 20 ms\n"
            "                          '# audio-check received=N first=N lost=N\n"
            "                          reordered=N duplicated=N wrong-id=N wrong-pin=N\n"
            "                          jitter=MS' follows it (and ends the run whenever\n"
            "                          audio was received): the configurator's packets\n"
            "                          by their counter (the first one's counter, those\n"
            "                          never seen, seen after a later one, seen twice),\n"
            "                          those with another ID or PIN, and the inter-arrival\n"
            "                          jitter against the 20 ms schedule (RFC 3550)\n"
            "  --no-audio-trace        leave audio datagrams out of the trace\n"
            "  --audio-loss PCT        drop this percentage of its own audio packets at\n"
            "                          random (default 0)\n"
            "  --audio-reorder N       hold every Nth audio packet back and send it after\n"
            "                          the next one (default 0 = never)\n"
            "  --audio-duplicate N     send every Nth audio packet twice (default 0)\n"
            "  --audio-delay MS[:JIT]  delay every audio packet by MS, plus or minus up to\n"
            "                          JIT at random (default 0)\n"
            "  --audio-packets N       send only the first N audio packets (default: no\n"
            "                          limit); the faults above are seeded by --seed and\n"
            "                          counted in '# audio-faults dropped=N held=N\n"
            "                          duplicated=N delayed=N' with the statistics\n"
            "\n"
            "Firmware:\n"
            "  --corrupt-readback CHUNK:OFFSET\n"
            "                          flip one byte of that chunk in every read-back\n"
            "  --no-reregister         never register again after a bootloader switch\n"
            "  --restart-delay MS      silence after a bootloader switch (default 1500)\n"
            "  --flash-out FILE        write the flash memory to FILE at exit and whenever\n"
            "                          the bootloader is switched off\n"
            "\n"
            "Many units:\n"
            "  --units N               play N units in one process, 1..10000; unit K\n"
            "                          (1..N) has ID --id + K - 1, the PIN --pin + K - 1\n"
            "                          (digits, as wide as --pin), MAC --mac + K - 1 and\n"
            "                          serial --serial + K - 1, its own settings record,\n"
            "                          registrations, answers and seed; every output line\n"
            "                          of unit K starts with 'uK ', each unit prints\n"
            "                          'uK # unit id N pin TEXT mac MAC fault F' and its\n"
            "                          ready line, then '# ready units N' follows\n"
            "  --units-on addresses|ports\n"
            "                          consecutive addresses from --bind within\n"
            "                          127.0.0.0/8, skipping those ending in .0 and .255,\n"
            "                          all with --port and --sound-port; or consecutive\n"
            "                          ports from --port and --sound-port on --bind, 0 =\n"
            "                          any free port for each unit (default addresses)\n"
            "  --jitter MS             each registration interval is --interval plus or\n"
            "                          minus up to MS at random; with --units the first\n"
            "                          registration also comes at a random point of the\n"
            "                          first interval (default: a tenth of --interval\n"
            "                          with --units, else 0)\n"
            "  --silent-fraction F     this fraction of the units (0..1, chosen by --seed)\n"
            "                          registers but never answers (default 0)\n"
            "  --refuse-fraction F     this fraction answers every request with result\n"
            "                          code --refuse-result (default 0)\n"
            "  --refuse-result N       result code of the refusing units, 2..255\n"
            "                          (default 2)\n"
            "  --slow-fraction F       this fraction answers every request after\n"
            "                          --slow-delay (default 0)\n"
            "  --slow-delay MS         delay of the slow units' answers (default 700)\n"
            "  --audio-unit K          unit K plays the audio options (--audio, --echo,\n"
            "                          --record, --stats, --audio-*); the others send no\n"
            "                          audio (default: none)\n"
            "  --trace                 trace the datagrams of every unit (default: no\n"
            "                          trace with --units)\n"
            "\n"
            "Run time:\n"
            "  --duration MS           exit by itself after MS (default 0 = run until\n"
            "                          stopped)\n"
            "  --count N               stop registering after N registrations (default: no\n"
            "                          limit; 'register' on standard input still works)\n"
            "  --help                  show this text and exit\n"
            "\n"
            "Standard input, one command per line:\n"
            "  button N, sensor1 N, sensor2 N, power N\n"
            "                          event value for the next registration\n"
            "  status HEX4             set status bytes 41,42\n"
            "  register                register now\n"
            "  quit                    exit\n"
            "\n"
            "SIGINT and SIGTERM end it cleanly with exit code 0. A bad option gives exit\n"
            "code 2; a socket that cannot be bound or a WAV file that cannot be read, exit\n"
            "code 1.\n");
}

// Reads the arguments, without the program name, into *o. Options not given keep the values *o
// came with, and a repeated option overrides the earlier one. It returns false with *error set at
// the first argument it cannot accept; the options before that one are already stored, so *o is
// then only partly filled and should not be used. A true result with *helpRequested set means the
// caller should show the help and use nothing else.
bool parseSimOptions(const QStringList &arguments, SimOptions *o, QString *error,
                     bool *helpRequested)
{
    *helpRequested = false;
    using Handler = std::function<bool(const QString &)>;
    // One row of the option table.
    struct Option
    {
        // Without the two leading dashes, which the loop strips before it compares.
        const char *name;
        // Decides whether the loop may consume the next argument. Giving a value to an option
        // without one, as in --echo=1, is an error.
        bool takesValue;
        // Checks and stores the value. False makes the loop report the value as invalid; for an
        // option that takes no value the text is empty and ignored.
        Handler handle;
        // Ends the messages about a missing or invalid value. It is empty for the flags, whose
        // handlers do not fail.
        const char *expected;
    };

    // Builds the handler for an int option. The inner function copies the pointer and the limits,
    // so it stays valid after this one returns, as long as the SimOptions behind the pointer
    // lives. The limits passed in must fit an int, because the checked number is narrowed to one.
    auto intInto = [](int *target, qint64 minimum, qint64 maximum) {
        return [=](const QString &v) {
            qint64 n = 0;
            if (!parseInt(v, minimum, maximum, &n))
                return false;
            *target = int(n);
            return true;
        };
    };
    // The same for a 16-bit field. The upper limit is fixed at 65535, so the narrowing cannot lose
    // bits.
    auto u16Into = [](quint16 *target, qint64 minimum) {
        return [=](const QString &v) {
            qint64 n = 0;
            if (!parseInt(v, minimum, 65535, &n))
                return false;
            *target = quint16(n);
            return true;
        };
    };
    // Stores the percentage as it was written, not divided by 100: 5 stays 5.0. Whoever reads the
    // field has to scale it.
    auto percentInto = [](double *target) {
        return [=](const QString &v) {
            bool ok = false;
            const double pct = v.trimmed().toDouble(&ok);
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is refused as well.
            if (!ok || !(pct >= 0.0 && pct <= 100.0))
                return false;
            *target = pct;
            return true;
        };
    };
    // Unlike percentInto(), this takes a share of one: half the units is 0.5, and 50 is refused.
    auto fractionInto = [](double *target) {
        return [=](const QString &v) {
            bool ok = false;
            const double fraction = v.trimmed().toDouble(&ok);
            if (!ok || !(fraction >= 0.0 && fraction <= 1.0))
                return false;
            *target = fraction;
            return true;
        };
    };
    // Builds the handler for an option without a value. The value to store is a parameter because
    // some options switch off a setting: --no-audio-trace and --no-reregister put false into their
    // fields.
    auto flag = [](bool *target, bool value) {
        return [=](const QString &) {
            *target = value;
            return true;
        };
    };
    // The largest value an int field can hold, so the narrowing in intInto() is exact. It also
    // serves as the limit of --count and --audio-packets, which are not times.
    const int maxMs = std::numeric_limits<int>::max();

    // The table is built on each call, because its handlers hold the pointer o. Names are looked
    // up one by one and must match in full, so the order of the rows has no effect on the result.
    const Option table[] = {
            {"server", true,
             [o](const QString &v) {
                 // Set before the value is checked; that does no harm, as a bad value makes the
                 // whole parse fail.
                 o->serverGiven = true;
                 return parseHostPort(v, &o->serverAddress, &o->serverPort);
             },
             "HOST:PORT with an IPv4 address or localhost and a port 1..65535"},
            {"bind", true,
             [o](const QString &v) {
                 // Parsed into a local address first, so that a refused value leaves bindAddress
                 // alone.
                 QHostAddress address;
                 if (!address.setAddress(v.trimmed()) || !isIPv4(address))
                     return false;
                 o->bindAddress = address;
                 return true;
             },
             "an IPv4 address"},
            {"port", true, u16Into(&o->commandPort, 0), "0..65535"},
            {"sound-port", true, u16Into(&o->soundPort, 0), "0..65535"},
            {"interval", true, intInto(&o->intervalMs, 1, maxMs), "milliseconds, at least 1"},
            {"id", true, u16Into(&o->deviceId, 0), "0..65535"},
            {"pin", true,
             [o](const QString &v) {
                 // Length and characters are all that is checked. The text is not trimmed, so a
                 // blank is part of the PIN, and an empty PIN is allowed. Digits are demanded only
                 // with --units, in checkUnitOptions().
                 if (v.size() > 4)
                     return false;
                 for (const QChar c : v) {
                     if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                         return false;
                 }
                 o->pinText = v;
                 return true;
             },
             "up to 4 printable ASCII characters"},
            {"type", true,
             [o](const QString &v) {
                 qint64 n = 0;
                 if (!parseInt(v, 0, 255, &n))
                     return false;
                 o->hardwareType = quint8(n);
                 return true;
             },
             "0..255"},
            {"version", true,
             [o](const QString &v) {
                 // Two separate whole numbers, not a decimal fraction: 2.10 is major 2 and minor
                 // 10, and differs from 2.1.
                 const QStringList parts = v.split(QLatin1Char('.'));
                 qint64 major = 0, minor = 0;
                 if (parts.size() != 2 || !parseInt(parts[0], 0, 255, &major)
                     || !parseInt(parts[1], 0, 255, &minor))
                     return false;
                 o->versionMajor = quint8(major);
                 o->versionMinor = quint8(minor);
                 return true;
             },
             "MAJ.MIN with both parts 0..255"},
            {"codec", true,
             [o](const QString &v) {
                 // The two names are accepted in any case. Other text must be one of the numbers
                 // 0..3, which also reaches values that have no name here.
                 const QString t = v.trimmed().toLower();
                 qint64 n = 0;
                 if (t == QLatin1String("pcm"))
                     n = 0;
                 else if (t == QLatin1String("alaw"))
                     n = 1;
                 else if (!parseInt(t, 0, 3, &n))
                     return false;
                 o->codec = quint8(n);
                 return true;
             },
             "pcm, alaw or 0..3"},
            {"status", true,
             [o](const QString &v) {
                 QByteArray bytes;
                 if (!parseHexBytes(v, 2, &bytes))
                     return false;
                 // The first pair of digits goes to status0 and the second to status1: 0801 gives
                 // 0x08 and 0x01. Indexing is in range because exactly two bytes were asked for.
                 o->status0 = quint8(bytes[0]);
                 o->status1 = quint8(bytes[1]);
                 return true;
             },
             "4 hexadecimal digits"},
            {"events", true,
             [o](const QString &v) {
                 const QStringList parts = v.split(QLatin1Char(','));
                 if (parts.size() != 4)
                     return false;
                 // Each field must hold a number, so 1,,0,0 is refused at the second one. Values
                 // are stored as they are read, and the failure then ends the parse.
                 for (int i = 0; i < 4; ++i) {
                     qint64 n = 0;
                     if (!parseInt(parts[i], 0, 255, &n))
                         return false;
                     o->events[i] = quint8(n);
                 }
                 return true;
             },
             "four values 0..255 separated by commas"},
            {"processor", true,
             [o](const QString &v) { return parseHexBytes(v, 3, &o->processor); },
             "6 hexadecimal digits"},
            {"serial", true, [o](const QString &v) { return parseHexBytes(v, 11, &o->serial); },
             "22 hexadecimal digits"},
            {"mac", true, [o](const QString &v) { return parseHexBytes(v, 6, &o->mac); },
             "12 hexadecimal digits"},
            {"answer-result", true, intInto(&o->answerResult, 0, 255), "0..255"},
            {"answer-payload", true,
             [o](const QString &v) {
                 // An empty payload is a valid choice, so the bytes alone cannot tell it from an
                 // option that was not given; this flag does.
                 o->answerPayloadGiven = true;
                 return parseHexBytes(v, -1, &o->answerPayload);
             },
             "an even number of hexadecimal digits"},
            {"answer-size", true, intInto(&o->answerSize, 0, 65507), "0..65507"},
            {"answer-delay", true, intInto(&o->answerDelayMs, 0, maxMs), "milliseconds"},
            {"busy", true, intInto(&o->busyCount, 0, 1000000), "a count 0..1000000"},
            {"busy-interval", true, intInto(&o->busyIntervalMs, 0, maxMs), "milliseconds"},
            {"drop", true, intInto(&o->dropCount, 0, 1000000), "a count 0..1000000"},
            {"answer-earlier", false, flag(&o->answerEarlier, true), ""},
            {"no-answer", false, flag(&o->noAnswer, true), ""},
            {"answer-to", true,
             [o](const QString &v) {
                 // Anything but the two words is refused here, so the comparison below can take
                 // every other value as source.
                 if (v != QLatin1String("source") && v != QLatin1String("server"))
                     return false;
                 o->answerToServer = v == QLatin1String("server");
                 return true;
             },
             "source or server"},
            {"drop-rate", true, percentInto(&o->dropRate), "a percentage 0..100"},
            {"seed", true,
             [o](const QString &v) {
                 // Read as 64 bits, as the upper half of the 32-bit range would not fit an int and
                 // intInto() could not be used.
                 qint64 n = 0;
                 if (!parseInt(v, 0, 0xFFFFFFFFLL, &n))
                     return false;
                 o->seed = quint32(n);
                 return true;
             },
             "0..4294967295"},
            {"audio", true,
             [o](const QString &v) {
                 // The first two are whole words, the other two a prefix followed by a value. All
                 // comparisons are case-sensitive.
                 if (v == QLatin1String("off")) {
                     o->audio = SimOptions::AudioSource::Off;
                 } else if (v == QLatin1String("silence")) {
                     o->audio = SimOptions::AudioSource::Silence;
                 } else if (v.startsWith(QLatin1String("tone:"))) {
                     qint64 hz = 0;
                     // Skips the five characters of the prefix, so tone:440 leaves 440. The source
                     // is changed only after the number has passed.
                     if (!parseInt(v.mid(5), 1, 24000, &hz))
                         return false;
                     o->audio = SimOptions::AudioSource::Tone;
                     o->toneHz = int(hz);
                 } else if (v.startsWith(QLatin1String("wav:")) && v.size() > 4) {
                     // The condition has made sure that a name follows the prefix. The file is not
                     // opened here, so an unreadable one is not noticed during parsing.
                     o->audio = SimOptions::AudioSource::Wav;
                     o->wavFile = v.mid(4);
                 } else {
                     return false;
                 }
                 return true;
             },
             "off, silence, tone:HZ (1..24000) or wav:FILE"},
            {"rate", true,
             [o](const QString &v) {
                 qint64 n = 0;
                 // The range test alone would admit any rate up to 48000; the list after it leaves
                 // the three allowed ones.
                 if (!parseInt(v, 0, 48000, &n) || (n != 8000 && n != 24000 && n != 48000))
                     return false;
                 o->rate = int(n);
                 return true;
             },
             "8000, 24000 or 48000"},
            {"record", true,
             [o](const QString &v) {
                 // An empty name can come from --record= or from an empty argument, and is
                 // refused.
                 o->recordFile = v;
                 return !v.isEmpty();
             },
             "a file name"},
            {"echo", false, flag(&o->echo, true), ""},
            {"stats", false, flag(&o->stats, true), ""},
            {"no-audio-trace", false, flag(&o->audioTrace, false), ""},
            {"audio-loss", true, percentInto(&o->audioLoss), "a percentage 0..100"},
            {"audio-reorder", true, intInto(&o->audioReorderEvery, 0, 1000000),
             "a count 0..1000000"},
            {"audio-duplicate", true, intInto(&o->audioDuplicateEvery, 0, 1000000),
             "a count 0..1000000"},
            {"audio-delay", true,
             [o](const QString &v) {
                 // The part after the colon is optional. 50:10 gives a delay of 50 ms and a jitter
                 // of 10 ms, while 50 alone gives a jitter of 0 and so also clears one set by an
                 // earlier --audio-delay.
                 const QStringList parts = v.split(QLatin1Char(':'));
                 qint64 delay = 0, jitter = 0;
                 if (parts.size() > 2 || !parseInt(parts[0], 0, 60000, &delay)
                     || (parts.size() == 2 && !parseInt(parts[1], 0, 60000, &jitter)))
                     return false;
                 o->audioDelayMs = int(delay);
                 o->audioDelayJitterMs = int(jitter);
                 return true;
             },
             "MS or MS:JITTER, both 0..60000"},
            {"audio-packets", true, intInto(&o->audioPackets, 0, maxMs), "a count"},
            {"corrupt-readback", true,
             [o](const QString &v) {
                 // Chunk and offset are both required and both counted from 0: 3:16 means byte 16
                 // of chunk 3. Whether the flash of the chosen hardware type has that chunk is not
                 // looked at here.
                 const QStringList parts = v.split(QLatin1Char(':'));
                 qint64 chunk = 0, offset = 0;
                 if (parts.size() != 2 || !parseInt(parts[0], 0, 255, &chunk)
                     || !parseInt(parts[1], 0, 255, &offset))
                     return false;
                 o->corruptChunk = int(chunk);
                 o->corruptOffset = int(offset);
                 return true;
             },
             "CHUNK:OFFSET with both 0..255"},
            {"no-reregister", false, flag(&o->reregister, false), ""},
            {"restart-delay", true, intInto(&o->restartDelayMs, 0, maxMs), "milliseconds"},
            {"flash-out", true,
             [o](const QString &v) {
                 o->flashOutFile = v;
                 return !v.isEmpty();
             },
             "a file name"},
            {"duration", true, intInto(&o->durationMs, 0, maxMs), "milliseconds"},
            {"count", true, intInto(&o->count, 0, maxMs), "a count"},
            {"units", true, intInto(&o->units, 1, MaxUnits), "1..10000"},
            {"units-on", true,
             [o](const QString &v) {
                 if (v == QLatin1String("addresses"))
                     o->unitsOn = SimOptions::UnitsOn::Addresses;
                 else if (v == QLatin1String("ports"))
                     o->unitsOn = SimOptions::UnitsOn::Ports;
                 else
                     return false;
                 return true;
             },
             "addresses or ports"},
            {"jitter", true, intInto(&o->jitterMs, 0, maxMs), "milliseconds"},
            {"silent-fraction", true, fractionInto(&o->silentFraction), "a fraction 0..1"},
            {"refuse-fraction", true, fractionInto(&o->refuseFraction), "a fraction 0..1"},
            {"refuse-result", true, intInto(&o->refuseResult, 2, 255), "2..255"},
            {"slow-fraction", true, fractionInto(&o->slowFraction), "a fraction 0..1"},
            {"slow-delay", true, intInto(&o->slowDelayMs, 0, maxMs), "milliseconds"},
            {"audio-unit", true, intInto(&o->audioUnit, 1, MaxUnits), "1..10000"},
            {"trace", false, flag(&o->unitTrace, true), ""},
    };
    // Options that only mean something for many units.
    const QStringList unitOptions = {
            "units-on",      "silent-fraction", "refuse-fraction", "refuse-result",
            "slow-fraction", "slow-delay",      "audio-unit",      "trace"};
    // The first such option that was used. It cannot be judged on the spot, because --units may
    // still follow it. The list leaves out --jitter, which also works for a single unit.
    QString unitOptionGiven;

    for (int i = 0; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        // Ends the parse at once: later arguments are not looked at and the checks across options
        // are skipped. A bad argument before it is still reported as an error. In --record --help
        // the word is taken as the file name and does not reach this test.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            *helpRequested = true;
            return true;
        }
        if (!argument.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unexpected argument '%1'").arg(argument);
            return false;
        }
        QString value;
        bool hasInlineValue = false;
        // Only the first equals sign separates, so --record=a=b.wav names the file a=b.wav. An
        // option followed directly by the sign has an empty value, which still counts as given.
        const int equals = argument.indexOf(QLatin1Char('='));
        if (equals > 0) {
            value = argument.mid(equals + 1);
            argument = argument.left(equals);
            hasInlineValue = true;
        }
        const QString name = argument.mid(2);
        const Option *option = nullptr;
        for (const Option &candidate : table) {
            if (name == QLatin1String(candidate.name)) {
                option = &candidate;
                break;
            }
        }
        if (!option) {
            *error = QStringLiteral("unknown option '%1'").arg(argument);
            return false;
        }
        if (option->takesValue && !hasInlineValue) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("option '%1' needs a value (%2)")
                                 .arg(argument, QLatin1String(option->expected));
                return false;
            }
            // The next argument is taken whatever it looks like, even if it starts with dashes.
            // Advancing i keeps the loop from reading it again as an option.
            value = arguments.at(++i);
        } else if (!option->takesValue && hasInlineValue) {
            *error = QStringLiteral("option '%1' takes no value").arg(argument);
            return false;
        }
        if (!option->handle(value)) {
            *error = QStringLiteral("invalid value '%1' for %2: expected %3")
                             .arg(value, argument, QLatin1String(option->expected));
            return false;
        }
        // Reached only once the value has been accepted, so an invalid value is reported before a
        // missing --units. The argument still has its dashes here, which the message below shows.
        if (unitOptionGiven.isEmpty() && unitOptions.contains(name))
            unitOptionGiven = argument;
    }
    // The table accepts no --units below 1, so 0 stands for one ordinary unit.
    if (o->units == 0 && !unitOptionGiven.isEmpty()) {
        *error = QStringLiteral("option '%1' needs --units").arg(unitOptionGiven);
        return false;
    }
    // A single unit needs none of the checks across options. For a fleet they run last, when each
    // value they compare is final.
    return o->units == 0 || checkUnitOptions(*o, error);
}

quint32 usableUnitAddress(quint32 address)
{
    while ((address & 0xFF) == 0 || (address & 0xFF) == 0xFF)
        ++address;
    return address;
}

// The jitter of the registration interval in milliseconds. A negative jitterMs stands for an
// option that was not given, as --jitter accepts nothing below 0; an explicit 0 therefore turns
// the jitter off for a fleet too.
int effectiveJitterMs(const SimOptions &options)
{
    if (options.jitterMs >= 0)
        return options.jitterMs;
    // A tenth of the interval spreads the registrations of a fleet: 1000 ms gives up to 100 ms
    // either way. The division drops the remainder, so an interval below 10 ms gets none.
    return options.units > 0 ? options.intervalMs / 10 : 0;
}
