/*
 * Turns the bytes of a file or of standard input into one checked settings object. read() takes
 * the bytes up to a bound and hands them to parse(), which looks for the single object that
 * carries settings and leaves the verdict on its keys and values to SettingsJson::check(). A false
 * return comes with a message in *error. *settings may already be filled when that last check
 * fails, so use it only after true.
 */
#include "settingsfile.h"

#include "settingsjson.h"
#include "tooltext.h"

#include <QFile>
#include <QJsonDocument>
#include <QList>

#include <cstdio>

namespace SettingsFile {

namespace {

// The object itself, or the "settings" of a result line.
bool settingsOf(const QJsonObject &object, QJsonObject *settings)
{
    // Undefined when the key is absent, which isObject() refuses like a value of the wrong type.
    const QJsonValue inner = object.value(QStringLiteral("settings"));
    // "event" marks a result line. Without it the whole object counts as settings, so even "{}" is
    // accepted here.
    if (object.contains(QStringLiteral("event"))) {
        if (!inner.isObject())
            return false;
        *settings = inner.toObject();
        return true;
    }
    *settings = object;
    return true;
}

} // namespace

bool parse(const QByteArray &bytes, QJsonObject *settings, QString *error)
{
    // One document (a settings object, indented or not), else JSON lines of
    // which exactly one carries settings.
    QJsonParseError parseError;
    // Two JSON lines fail here as well, since text follows the first object; that error opens the
    // line-by-line attempt below.
    const QJsonDocument whole = QJsonDocument::fromJson(bytes, &parseError);
    QList<QJsonObject> found;
    if (whole.isObject()) {
        QJsonObject object;
        if (settingsOf(whole.object(), &object))
            found << object;
    } else if (parseError.error != QJsonParseError::NoError) {
        bool lines = false;
        for (const QByteArray &line : bytes.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (!document.isObject()) {
                // One line that is no object rejects the whole input, whatever was found before
                // it.
                lines = false;
                break;
            }
            lines = true;
            const QJsonObject object = document.object();
            QJsonObject inner;
            // Among several lines a bare object is not counted; only a result line can supply
            // settings.
            if (object.contains(QStringLiteral("event")) && settingsOf(object, &inner))
                found << inner;
        }
        if (!lines) {
            *error = ToolText::pick("not a JSON object (%1 at offset %2)",
                                    "не объект JSON (%1, смещение %2)")
                             .arg(parseError.errorString())
                             .arg(parseError.offset);
            return false;
        }
    }
    // Reached, for example, by an array, or by result lines without a "settings" object.
    if (found.isEmpty()) {
        *error = ToolText::pick("no settings in it: expected a JSON object of settings or a line "
                                "of 'settings read --json'",
                                "настроек нет: нужен объект JSON с настройками или строка "
                                "'settings read --json'");
        return false;
    }
    if (found.size() > 1) {
        *error = ToolText::pick("it holds the settings of %1 units; give one",
                                "в нём настройки %1 домофонов; нужны одни")
                         .arg(found.size());
        return false;
    }
    *settings = found.first();
    return SettingsJson::check(*settings, error);
}

bool read(const QString &path, QJsonObject *settings, QString *error)
{
    QFile file;
    const bool opened = path == QLatin1String("-")
            ? file.open(stdin, QIODevice::ReadOnly)
            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = file.errorString();
        return false;
    }
    // The extra byte tells a file of exactly MaxBytes (16384, accepted) from a longer one (16385
    // bytes read, refused).
    const QByteArray bytes = file.read(MaxBytes + 1);
    if (bytes.size() > MaxBytes) {
        *error = ToolText::pick("larger than %1 bytes: no settings file",
                                "больше %1 байт: это не файл настроек")
                         .arg(MaxBytes);
        return false;
    }
    return parse(bytes, settings, error);
}

} // namespace SettingsFile
