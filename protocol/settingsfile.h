#pragma once

// A file of settings as the tools write and read it: one JSON object of the
// settings keys (see SettingsJson), or what "dormikon-cli settings read
// --json" printed for one unit (a result line whose "settings" member is that
// object). Read up to a bound, so that no file can take the memory.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace SettingsFile {

// Far above any settings object or result line (both are under 2 KiB).
constexpr qint64 MaxBytes = 16 * 1024;

// The settings object of `bytes`, checked with SettingsJson::check().
bool parse(const QByteArray &bytes, QJsonObject *settings, QString *error);

// The same for the file at `path` ("-": standard input).
bool read(const QString &path, QJsonObject *settings, QString *error);

} // namespace SettingsFile
