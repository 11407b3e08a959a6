#include "settingsstore.h"

#include "appidentity.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>

namespace SettingsStore {

namespace {

// The largest store read: the program writes a few hundred bytes; a file
// beyond this is no store of its own and reads as empty.
constexpr qint64 MaxStoreBytes = 1024 * 1024;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line of the INI text, split as QSettings splits it: a line
// feed inside quotes or after a backslash does not end it, a ';' outside
// quotes does (a ';' at its start makes a comment line, skipped). False at
// the end of the text.
bool readLine(const QByteArray &data, int &pos, int &lineStart, int &lineLength, int &equals)
{
    const int size = data.size();
    bool inQuotes = false;
    equals = -1;
    lineStart = pos;
    while (lineStart < size && isSpace(data.at(lineStart)))
        ++lineStart;
    int i = lineStart;
    while (i < size) {
        char c = data.at(i);
        while (!isSpecial(c)) {
            if (++i == size)
                goto done;
            c = data.at(i);
        }
        ++i;
        if (c == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    lineLength = i - lineStart;
    return lineLength > 0;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The texts of a value as QSettings unescapes them (one, or the elements of
// a comma-separated list), before it looks at their '@' forms. Only the
// characters matter here, so bytes above 127 stand for themselves.
QStringList unescapedValues(const QByteArray &data, int from, int to)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                      {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                      {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringList values;
    QString current;
    bool inQuotes = false;
    int i = from;
    const auto skipSpaces = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            if (++i >= to)
                break;
            const char escaped = data.at(i++);
            bool known = false;
            for (const auto &escape : escapes) {
                if (escaped == escape[0]) {
                    current += QLatin1Char(escape[1]);
                    known = true;
                    break;
                }
            }
            if (known)
                continue;
            const bool hex = escaped == 'x';
            if (hex || (escaped >= '0' && escaped <= '7')) {
                // As QSettings: every following digit belongs to the
                // escape, and the character is the value's low 16 bits.
                uint value = hex ? 0 : uint(escaped - '0');
                bool any = !hex;
                while (i < to) {
                    const int digit = hex
                            ? hexDigit(data.at(i))
                            : (data.at(i) >= '0' && data.at(i) <= '7' ? data.at(i) - '0' : -1);
                    if (digit < 0)
                        break;
                    value = ((value << (hex ? 4 : 3)) + uint(digit)) & 0xFFFF;
                    any = true;
                    ++i;
                }
                if (any)
                    current += QChar(ushort(value));
            } else if (escaped == '\n' || escaped == '\r') {
                if (i < to && (data.at(i) == '\n' || data.at(i) == '\r') && data.at(i) != escaped)
                    ++i;
            }
        } else if (c == '"') {
            ++i;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipSpaces();
        } else if (c == ',' && !inQuotes) {
            values << current;
            current.clear();
            ++i;
            skipSpaces();
        } else {
            current += QLatin1Char(c);
            ++i;
        }
    }
    values << current;
    return values;
}

// Whether QSettings reads the text as a text or bytes, in the forms it
// writes them: plain, "@@…" (a text that starts with '@'), "@String(…)" (a
// text with a zero character), "@ByteArray(…)", or "@Invalid()" (no value).
bool readsAsTextOrBytes(const QString &text)
{
    return !text.startsWith(QLatin1Char('@')) || text.startsWith(QLatin1String("@@"))
            || text.startsWith(QLatin1String("@ByteArray("))
            || text.startsWith(QLatin1String("@String(")) || text == QLatin1String("@Invalid()");
}

QString storePath()
{
    // Opening the store only splits the file into its groups; nothing is
    // decoded before a value is read or written.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, AppIdentity::organization(),
                     AppIdentity::settingsApplication())
            .fileName();
}

// The store's text and that text without typed values.
struct StoreText
{
    // A file that is no regular file of a store's size (a FIFO or a device
    // would block or never end) is neither read nor written.
    bool usable = true;
    QByteArray read;
    QByteArray safe;
    bool clean() const { return read == safe; }
};

StoreText readStore(const QString &path)
{
    StoreText text;
    const QFileInfo info(path);
    if (!info.exists())
        return text;
    QFile file(path);
    if (!info.isFile() || info.size() > MaxStoreBytes || !file.open(QIODevice::ReadOnly)) {
        text.usable = false;
        return text;
    }
    text.read = file.read(MaxStoreBytes + 1);
    if (text.read.size() > MaxStoreBytes) {
        text.usable = false;
        return text;
    }
    text.safe = withoutTypedValues(text.read);
    return text;
}

std::unique_ptr<QSettings> openNative()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       AppIdentity::organization(),
                                       AppIdentity::settingsApplication());
}

} // namespace

QByteArray withoutTypedValues(const QByteArray &text)
{
    QByteArray result;
    int kept = 0; // bytes of `text` up to here are in `result`
    int pos = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
    int lineStart = 0;
    int lineLength = 0;
    int equals = -1;
    while (readLine(text, pos, lineStart, lineLength, equals)) {
        if (text.at(lineStart) == '[' || equals < 0)
            continue;
        const QStringList values = unescapedValues(text, equals + 1, lineStart + lineLength);
        bool plain = true;
        for (const QString &value : values)
            plain = plain && readsAsTextOrBytes(value);
        if (plain)
            continue;
        result += text.mid(kept, lineStart - kept);
        kept = lineStart + lineLength;
    }
    if (kept == 0)
        return text;
    result += text.mid(kept);
    return result;
}

QString windowGroup()
{
    return QStringLiteral("MainWindow");
}

QVariant load(const QString &group, const QString &key, const QVariant &defaultValue)
{
    const StoreText text = readStore(storePath());
    if (!text.usable)
        return defaultValue;
    QTemporaryFile copy;
    std::unique_ptr<QSettings> settings;
    if (text.clean()) {
        settings = openNative();
    } else {
        // The file stays as it is until the next save.
        if (!copy.open() || copy.write(text.safe) != text.safe.size() || !copy.flush())
            return defaultValue;
        settings = std::make_unique<QSettings>(copy.fileName(), QSettings::IniFormat);
    }
    settings->beginGroup(group);
    const QVariant value = settings->value(key, defaultValue);
    settings->endGroup();
    return value;
}

namespace {

// The store for a change: written again without typed values first.
std::unique_ptr<QSettings> openForChange()
{
    const QString path = storePath();
    const StoreText text = readStore(path);
    if (!text.usable)
        return nullptr;
    if (!text.clean()) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.safe) != text.safe.size()
            || !file.commit())
            return nullptr;
    }
    return openNative();
}

} // namespace

void save(const QString &group, const QString &key, const QVariant &value)
{
    if (std::unique_ptr<QSettings> settings = openForChange()) {
        settings->beginGroup(group);
        settings->setValue(key, value);
        settings->endGroup();
    }
}

void remove(const QString &group, const QString &key)
{
    if (std::unique_ptr<QSettings> settings = openForChange()) {
        settings->beginGroup(group);
        settings->remove(key);
        settings->endGroup();
    }
}

} // namespace SettingsStore
