#pragma once

// The log file that every event line also goes to, so nothing is lost when
// the list in memory lets its oldest lines go. Lines are appended as UTF-8,
// one per line; once the file would grow beyond its size limit it is renamed
// to NAME.1 (NAME.1 to NAME.2 and so on, the oldest beyond the kept count is
// deleted) and a new file is started.
//
// The file is only ever a regular file of the user's own, opened without
// following a symbolic link, in a folder that is no symbolic link either (a
// missing folder is made, readable by the user only): a link or another
// user's file put in its place is refused, not written through, also when
// the program runs as root.

#include <QByteArray>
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
    // until flush(). False while the file cannot be written: the line is
    // lost to the file (the list keeps it), and the file is tried again
    // with the first line after the next flush().
    bool write(const QString &line);
    // Hands the buffered lines to the system.
    void flush();
    // Why the file cannot be written; empty while it can.
    QString errorString() const { return error; }
    // Lines have been lost to the file since lines last reached it (or
    // since the start): set by the first failure, cleared once written lines
    // reach the file again. A caller can tell the operator once per spell.
    bool failing() const { return spellOfFailure; }

private:
    bool openFile();
    void closeFile();
    bool writeOut();
    void fail(const QString &why);
    void rotate();

    QString filePath;
    qint64 maxBytes;
    int keptFiles;
    int fd = -1;
    quint64 fileDevice = 0; // of the file open, to know it again at rotation
    quint64 fileInode = 0;
    QByteArray buffer; // lines not yet handed to the system
    qint64 written = 0; // bytes in the current file, buffered ones included
    bool failed = false; // the last attempt failed; no new one before flush()
    bool spellOfFailure = false;
    QString error;
};
