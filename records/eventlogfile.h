#pragma once

// The log file that every event line also goes to, so nothing is lost when
// the list in memory lets its oldest lines go. Lines are appended as UTF-8,
// one per line; once the file would grow beyond its size limit it is renamed
// to NAME.1 (NAME.1 to NAME.2 and so on, the oldest beyond the kept count is
// deleted) and a new file is started.

#include <QFile>
#include <QString>

class EventLogFile
{
public:
    static constexpr qint64 DefaultMaxBytes = 8 * 1024 * 1024;
    static constexpr int DefaultKeptFiles = 9;

    // `path` is created (with its folder) when the first line is written.
    explicit EventLogFile(const QString &path, qint64 maxBytes = DefaultMaxBytes,
                          int keptFiles = DefaultKeptFiles);
    ~EventLogFile();
    EventLogFile(const EventLogFile &) = delete;
    EventLogFile &operator=(const EventLogFile &) = delete;

    // "events.log" in the user's data folder of this program.
    static QString defaultPath();

    QString path() const { return filePath; }
    // The name of an older file: 1 is the newest of them.
    QString rotatedPath(int generation) const;

    // Appends `line` and a line feed. Written lines may wait in a buffer
    // until flush(). False while the file cannot be written.
    bool write(const QString &line);
    // Hands the buffered lines to the system.
    void flush();
    // Why the file cannot be written; empty while it can.
    QString errorString() const { return error; }

private:
    bool openFile();
    void rotate();

    QString filePath;
    qint64 maxBytes;
    int keptFiles;
    QFile file;
    qint64 written = 0; // bytes in the current file
    bool failed = false;
    QString error;
};
