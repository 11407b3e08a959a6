#include "eventlogfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines wait in memory up to this much before they go to the system.
constexpr int BufferBytes = 64 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString refusal(const char *text)
{
    return QCoreApplication::translate("EventLogFile", text);
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Makes the missing folders of `folder`, each readable by the user only,
// then checks that `folder` is a folder of the user's own and no link.
bool makeFolder(const QString &folder, QString *error)
{
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    QString at = absolute;
    struct stat info;
    while (::lstat(encoded(at).constData(), &info) != 0) {
        if (errno != ENOENT) {
            *error = systemError(errno);
            return false;
        }
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString &path : qAsConst(missing)) {
        if (::mkdir(encoded(path).constData(), 0700) != 0 && errno != EEXIST) {
            *error = systemError(errno);
            return false;
        }
    }
    if (::lstat(encoded(absolute).constData(), &info) != 0) {
        *error = systemError(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        *error = S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)
                ? refusal("папка журнала не принадлежит пользователю или является ссылкой")
                : systemError(ENOTDIR);
        return false;
    }
    return true;
}

} // namespace

EventLogFile::EventLogFile(const QString &path, qint64 maxBytes, int keptFiles)
    : filePath(path)
    , maxBytes(qMax<qint64>(1, maxBytes))
    , keptFiles(qMax(0, keptFiles))
{ }

EventLogFile::~EventLogFile()
{
    if (fd >= 0)
        writeOut();
    closeFile();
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

void EventLogFile::fail(const QString &why)
{
    error = why;
    failed = true;
    spellOfFailure = true;
    buffer.clear();
    closeFile();
}

void EventLogFile::closeFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool EventLogFile::openFile()
{
    QString why;
    if (!makeFolder(QFileInfo(filePath).path(), &why)) {
        fail(why);
        return false;
    }
    // Not blocking: a FIFO in the file's place must not stop the program.
    // Read too, for the last byte of what is there.
    const int opened = ::open(
            encoded(filePath).constData(),
            O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (opened < 0) {
        fail(errno == ELOOP ? refusal("это символьная ссылка") : systemError(errno));
        return false;
    }
    struct stat info;
    if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(opened);
        fail(refusal("это не обычный файл пользователя"));
        return false;
    }
    fd = opened;
    fileDevice = quint64(info.st_dev);
    fileInode = quint64(info.st_ino);
    written = qint64(info.st_size);
    error.clear();
    // A line cut short (by a full folder, say) is ended before the next one.
    char last = '\n';
    if (written > 0 && ::pread(fd, &last, 1, off_t(written - 1)) == 1 && last != '\n') {
        buffer.prepend('\n');
        ++written;
    }
    return true;
}

bool EventLogFile::writeOut()
{
    int done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::write(fd, buffer.constData() + done, size_t(buffer.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(systemError(errno));
            return false;
        }
        done += int(n);
    }
    if (done > 0)
        spellOfFailure = false;
    buffer.clear();
    return true;
}

void EventLogFile::rotate()
{
    closeFile();
    written = 0;
    // Only the file just written is renamed, not a link or another file that
    // has taken its place meanwhile; rename() moves a link, never its target.
    struct stat info;
    if (::lstat(encoded(filePath).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || quint64(info.st_dev) != fileDevice || quint64(info.st_ino) != fileInode)
        return;
    if (keptFiles == 0) {
        ::unlink(encoded(filePath).constData());
        return;
    }
    ::unlink(encoded(rotatedPath(keptFiles)).constData());
    for (int generation = keptFiles - 1; generation >= 1; --generation)
        ::rename(encoded(rotatedPath(generation)).constData(),
                 encoded(rotatedPath(generation + 1)).constData());
    ::rename(encoded(filePath).constData(), encoded(rotatedPath(1)).constData());
}

bool EventLogFile::write(const QString &line)
{
    // After a failure the file is tried again with the next flush, not for
    // every line.
    if (failed || (fd < 0 && !openFile()))
        return false;
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    if (written > 0 && written + bytes.size() > maxBytes) {
        if (!writeOut())
            return false;
        rotate();
        if (!openFile())
            return false;
    }
    buffer += bytes;
    written += bytes.size();
    return buffer.size() < BufferBytes || writeOut();
}

void EventLogFile::flush()
{
    if (failed)
        failed = false; // the next line tries to open it again
    else if (fd >= 0)
        writeOut();
}
