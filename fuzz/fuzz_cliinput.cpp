// The command-line program's inputs on arbitrary bytes: the settings file of
// "settings write", the units file of --units and the arguments themselves,
// through the whole parse. Whatever they hold, the parse ends with options,
// a help text or a short message; accepted settings are in the window's
// ranges and apply over a form; accepted units are one unit each.
#include "clioptions.h"
#include "fuzzinput.h"
#include "settingsjson.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

QTemporaryDir *folder = nullptr;
QString inputFile;

// The longest message of a refusal: the program's own text and the parts of
// the input it names, cut.
constexpr int MaxMessage = 1024;

void writeInput(const QByteArray &bytes)
{
    QFile file(inputFile);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

void checkParse(const QStringList &arguments)
{
    const CliParse parsed = parseCliArguments(arguments);
    if (parsed.outcome == CliParse::Outcome::Error) {
        FUZZ_CHECK(!parsed.text.isEmpty());
        FUZZ_CHECK(parsed.text.size() <= MaxMessage);
        return;
    }
    if (parsed.outcome != CliParse::Outcome::Run)
        return;
    const CliOptions &o = parsed.options;
    for (const UnitName &unit : o.units) {
        if (unit.kind != UnitName::Kind::Address)
            continue;
        const quint32 address = QHostAddress(unit.host).toIPv4Address();
        FUZZ_CHECK(address != 0 && (address >> 28) < 0xE);
        FUZZ_CHECK(unit.port >= 1);
    }
    if (o.command == CliOptions::Command::SettingsWrite) {
        QString error;
        FUZZ_CHECK(SettingsJson::check(o.settings, &error));
        FUZZ_CHECK(SettingsJson::checkBeforeRead(o.settings, &error));
        const Protocol::NetSettingsForm form =
                SettingsJson::apply(o.settings, Protocol::NetSettingsForm());
        FUZZ_CHECK(form.serverPort >= 1 && form.devicePort >= 1 && form.soundPort >= 1);
        FUZZ_CHECK(form.echoTimeoutMs >= 100 && form.echoTimeoutMs <= 3000);
        if (SettingsJson::complete(o.settings))
            FUZZ_CHECK(SettingsJson::checkAfterRead(form, &error));
        for (quint8 type : {quint8(1), quint8(7)})
            SettingsJson::checkForType(o.settings, type, &error);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    folder = new QTemporaryDir;
    FUZZ_CHECK(folder->isValid());
    inputFile = folder->filePath(QStringLiteral("input"));
    // "-" reads an empty input.
    const int null = ::open("/dev/null", O_RDONLY);
    FUZZ_CHECK(null >= 0 && ::dup2(null, STDIN_FILENO) == STDIN_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 mode = input.takeU8();
    const QString program = QStringLiteral("dormikon-cli");
    switch (mode % 3) {
    case 0: // a settings file
        writeInput(input.takeRest());
        checkParse({program, QStringLiteral("settings"), QStringLiteral("write"), inputFile,
                    QStringLiteral("127.0.0.1:5757")});
        break;
    case 1: // a units file
        writeInput(input.takeRest());
        checkParse({program, QStringLiteral("control"), QStringLiteral("--units"), inputFile,
                    QStringLiteral("--relay1"), QStringLiteral("on")});
        break;
    default: { // arguments, separated by zero bytes
        writeInput(QByteArray("{}"));
        QStringList arguments {program};
        const QList<QByteArray> parts = input.takeRest().split('\0');
        for (const QByteArray &part : parts) {
            // What could name a file of the machine's names the input's
            // instead: a device or a FIFO would be read as the program reads
            // it, without end or blocking.
            QString argument = QString::fromUtf8(part);
            if (argument.contains(QLatin1Char('/')) || QFileInfo::exists(argument))
                argument = inputFile;
            arguments << argument;
        }
        checkParse(arguments);
        break;
    }
    }
    return 0;
}
