/*
 * Appends event lines to a file that the first write opens and that is moved aside before a line
 * would take it past the limit. openFile() and rotate() keep `written` in step with the current
 * file, so write() can decide without asking the disk. A failed open or write refuses further
 * lines until flush() clears the state.
 */
#include "eventlogfile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

EventLogFile::EventLogFile(const QString &path, qint64 maxBytes, int keptFiles)
    : filePath(path)
    , maxBytes(qMax<qint64>(1, maxBytes))
    , keptFiles(qMax(0, keptFiles))
{ }

EventLogFile::~EventLogFile()
{
    flush();
}

QString EventLogFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + QStringLiteral("/events.log");
}

QString EventLogFile::rotatedPath(int generation) const
{
    return QStringLiteral("%1.%2").arg(filePath).arg(generation);
}

bool EventLogFile::openFile()
{
    if (file.isOpen())
        return true;
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    file.setFileName(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = file.errorString();
        failed = true;
        return false;
    }
    written = file.size();
    failed = false;
    error.clear();
    return true;
}

void EventLogFile::rotate()
{
    file.close();
    if (keptFiles == 0) {
        QFile::remove(filePath);
    } else {
        QFile::remove(rotatedPath(keptFiles));
        // Goes from the oldest down because rename() does not overwrite: with three kept files .3
        // is deleted, .2 becomes .3, then .1 becomes .2.
        for (int generation = keptFiles - 1; generation >= 1; --generation)
            QFile::rename(rotatedPath(generation), rotatedPath(generation + 1));
        QFile::rename(filePath, rotatedPath(1));
    }
    written = 0;
}

bool EventLogFile::write(const QString &line)
{
    // After a failure the file is tried again with the next flush, not for
    // every line.
    if (failed || (!file.isOpen() && !openFile()))
        return false;
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    // A line longer than the limit still goes into an empty file, where rotating would gain
    // nothing.
    if (written > 0 && written + bytes.size() > maxBytes) {
        rotate();
        if (!openFile())
            return false;
    }
    if (file.write(bytes) != bytes.size()) {
        error = file.errorString();
        failed = true;
        // Closed so that the next flush() takes its other branch and clears `failed`.
        file.close();
        return false;
    }
    written += bytes.size();
    return true;
}

void EventLogFile::flush()
{
    if (file.isOpen())
        file.flush();
    else if (failed)
        failed = false; // the next line tries to open it again
}
