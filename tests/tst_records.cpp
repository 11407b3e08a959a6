// The running record without a window: the bounded line store and the log
// file with its rotation by size, what it refuses to write through (links,
// FIFOs, files of others), and a folder that is full or read-only (a tiny
// file system in a mount namespace of a child process's own).

#include "eventlogfile.h"
#include "eventstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

EventLine plainLine(const QString &text)
{
    EventLine line;
    line.text = text;
    return line;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

int modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

bool writeProc(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY);
    const bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Runs `body` in a child process with a mount namespace of its own (and a
// user namespace for an ordinary user), where a tmpfs of `kib` KiB, the
// user's own, is mounted at `folder`. The child's answer: empty when `body`
// found nothing wrong, "SKIP: …" when no namespace could be made.
QString inTinyFileSystem(const QString &folder, int kib, const std::function<QString()> &body)
{
    int answer[2];
    if (::pipe(answer) != 0)
        return QStringLiteral("pipe: ") + systemError(errno);
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        QString result;
        const auto setUp = [&]() -> QString {
            if (uid != 0) {
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                    return QStringLiteral("SKIP: unshare: ") + systemError(errno);
                if (!writeProc("/proc/self/setgroups", "deny")
                    || !writeProc("/proc/self/uid_map",
                                  QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
                    || !writeProc("/proc/self/gid_map",
                                  QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1"))
                    return QStringLiteral("SKIP: no identity map in the user namespace");
            } else if (::unshare(CLONE_NEWNS) != 0) {
                return QStringLiteral("SKIP: unshare: ") + systemError(errno);
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return QStringLiteral("SKIP: private mounts: ") + systemError(errno);
            const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0700";
            if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                        options.constData())
                != 0)
                return QStringLiteral("SKIP: tmpfs: ") + systemError(errno);
            return QString();
        };
        result = setUp();
        if (result.isEmpty())
            result = body();
        const QByteArray bytes = result.toUtf8();
        const ssize_t sent = ::write(answer[1], bytes.constData(), size_t(bytes.size()));
        ::_exit(sent == bytes.size() ? 0 : 1);
    }
    ::close(answer[1]);
    QByteArray bytes;
    char chunk[512];
    ssize_t n = 0;
    while ((n = ::read(answer[0], chunk, sizeof chunk)) > 0)
        bytes.append(chunk, int(n));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child ended with status %1: %2")
                .arg(status)
                .arg(QString::fromUtf8(bytes));
    return QString::fromUtf8(bytes);
}

// A property in the child, as text for the parent.
#define CHILD_CHECK(condition, what)                                                               \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return QStringLiteral("line %1: %2: %3").arg(__LINE__).arg(#condition, what);          \
    } while (false)

} // namespace

class TstRecords : public QObject
{
    Q_OBJECT

private slots:
    void storeKeepsTheNewest_data();
    void storeKeepsTheNewest();
    void storeClearKeepsNumbering();
    void fileRotatesBySize();
    void fileFolderCreatedAndAppended();
    void fileUnwritableThenWritable();
    void fileRefusesWhatIsNotItsOwn_data();
    void fileRefusesWhatIsNotItsOwn();
    void rotationLeavesAReplacedFileAlone();
    void fileAndFolderForTheUserOnly();
    void fileInAFullOrReadOnlyFolder_data();
    void fileInAFullOrReadOnlyFolder();
};

void TstRecords::storeKeepsTheNewest_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appended");

    QTest::newRow("below the bound") << 5 << 3;
    QTest::newRow("at the bound") << 5 << 5;
    QTest::newRow("beyond the bound") << 5 << 12;
    QTest::newRow("a flood") << 1000 << 200000;
    QTest::newRow("capacity 1") << 1 << 4;
}

void TstRecords::storeKeepsTheNewest()
{
    QFETCH(int, capacity);
    QFETCH(int, appended);
    EventStore store(capacity);
    for (int i = 0; i < appended; ++i)
        QCOMPARE(store.append(plainLine(QString::number(i))), quint64(i));

    const int kept = qMin(capacity, appended);
    QCOMPARE(store.size(), kept);
    QCOMPARE(store.droppedCount(), quint64(appended - kept));
    QCOMPARE(store.firstNumber(), quint64(appended - kept));
    QCOMPARE(store.nextNumber(), quint64(appended));
    // Oldest first, by index and by number.
    for (int i = 0; i < kept; i += qMax(1, kept / 7)) {
        const int number = appended - kept + i;
        QCOMPARE(store.at(i).text, QString::number(number));
        QVERIFY(store.contains(quint64(number)));
        QCOMPARE(store.line(quint64(number)).text, QString::number(number));
    }
    QVERIFY(!store.contains(quint64(appended)));
    if (kept < appended)
        QVERIFY(!store.contains(quint64(appended - kept - 1)));
}

void TstRecords::storeClearKeepsNumbering()
{
    EventStore store(3);
    for (int i = 0; i < 4; ++i)
        store.append(plainLine(QString::number(i)));
    store.clear();
    QVERIFY(store.isEmpty());
    QCOMPARE(store.firstNumber(), quint64(4));
    QVERIFY(!store.contains(3));
    QCOMPARE(store.append(plainLine(QStringLiteral("after"))), quint64(4));
    QCOMPARE(store.at(0).text, QStringLiteral("after"));
}

// Files of at most 100 bytes, two older ones kept: the newest lines survive
// in order across the three files, the oldest have gone with the rotation.
void TstRecords::fileRotatesBySize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.log"));
    {
        EventLogFile file(path, 100, 2);
        for (int i = 0; i < 40; ++i)
            QVERIFY(file.write(QStringLiteral("line %1").arg(i, 3, 10, QLatin1Char('0'))));
        file.flush();
        QCOMPARE(file.rotatedPath(1), path + QStringLiteral(".1"));
    }
    // Nine bytes a line ("line 017" and its line feed): eleven fill a file,
    // so of 40 lines the newest file has 7 and each older one 11; the first
    // 11 went with the oldest file.
    QVERIFY(!QFile::exists(path + QStringLiteral(".3")));
    QByteArray expected;
    for (int i = 11; i < 40; ++i)
        expected += QStringLiteral("line %1\n").arg(i, 3, 10, QLatin1Char('0')).toUtf8();
    QCOMPARE(contents(path + QStringLiteral(".2")), expected.mid(0, 99));
    QCOMPARE(contents(path + QStringLiteral(".1")), expected.mid(99, 99));
    QCOMPARE(contents(path), expected.mid(198));
}

// The data folder may not exist yet; a second program run appends; lines
// are UTF-8.
void TstRecords::fileFolderCreatedAndAppended()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/events.log"));
    {
        EventLogFile file(path);
        QVERIFY(file.write(QStringLiteral("2024-01-02 [10:00:00.000] Регистрация")));
    }
    {
        EventLogFile file(path);
        QVERIFY(file.write(QStringLiteral("second run")));
    }
    QCOMPARE(contents(path),
             QStringLiteral("2024-01-02 [10:00:00.000] Регистрация\nsecond run\n").toUtf8());
}

// A file that cannot be written loses its lines but nothing else; once it can
// be written again (tried with the next flush) the lines go on.
void TstRecords::fileUnwritableThenWritable()
{
    QTemporaryDir dir;
    // A plain file where the folder should be.
    const QString blocker = dir.filePath(QStringLiteral("data"));
    {
        QFile block(blocker);
        QVERIFY(block.open(QIODevice::WriteOnly));
    }
    const QString path = blocker + QStringLiteral("/events.log");
    EventLogFile file(path);
    QVERIFY(!file.write(QStringLiteral("lost")));
    QVERIFY(!file.errorString().isEmpty());
    QVERIFY(!file.write(QStringLiteral("lost too")));
    file.flush();

    QVERIFY(QFile::remove(blocker));
    QVERIFY(file.write(QStringLiteral("kept")));
    QVERIFY(file.errorString().isEmpty());
    file.flush();
    QCOMPARE(contents(path), QByteArray("kept\n"));
}

void TstRecords::fileRefusesWhatIsNotItsOwn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file") << "link";
    QTest::newRow("link to nothing") << "dangling";
    QTest::newRow("folder reached through a link") << "linked folder";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    if (::geteuid() == 0)
        QTest::newRow("file of another user") << "other user";
}

// What stands in the log file's place and is no regular file of the user's
// own is not written, followed or renamed, also as root; the program goes on.
void TstRecords::fileRefusesWhatIsNotItsOwn()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(writeText(victim, "untouched\n"));
    QString path = dir.filePath(QStringLiteral("data/events.log"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(victim, path));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("created")), path));
    } else if (kind == QLatin1String("linked folder")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("data")), dir.filePath("linked")));
        path = dir.filePath(QStringLiteral("linked/events.log"));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(writeText(path, "someone else's\n"));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    EventLogFile file(path, 30, 2);
    for (int i = 0; i < 5; ++i) {
        QVERIFY(!file.write(QStringLiteral("line %1").arg(i)));
        QVERIFY(file.failing());
        QVERIFY(!file.errorString().isEmpty());
        file.flush();
    }
    QCOMPARE(contents(victim), QByteArray("untouched\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("created"))));
    QVERIFY(!QFile::exists(path + QStringLiteral(".1")));
    if (kind == QLatin1String("other user"))
        QCOMPARE(contents(path), QByteArray("someone else's\n"));
    else if (kind == QLatin1String("link") || kind == QLatin1String("dangling"))
        QVERIFY(QFileInfo(path).isSymLink());
}

// A link put in place of the file while it is written: the next rotation
// renames neither the link nor what it points to, and nothing goes into it.
void TstRecords::rotationLeavesAReplacedFileAlone()
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(writeText(victim, "untouched\n"));
    const QString path = dir.filePath(QStringLiteral("events.log"));
    EventLogFile file(path, 20, 2);
    QVERIFY(file.write(QStringLiteral("first line")));
    file.flush();
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(victim, path));
    // "second line" goes beyond 20 bytes: the file rotates.
    QVERIFY(!file.write(QStringLiteral("second line")));
    file.flush();
    QVERIFY(!file.write(QStringLiteral("third line")));
    QCOMPARE(contents(victim), QByteArray("untouched\n"));
    QVERIFY(QFileInfo(path).isSymLink());
    QVERIFY(!QFile::exists(path + QStringLiteral(".1")));
}

// A folder that the file makes is the user's alone, and so is the file.
void TstRecords::fileAndFolderForTheUserOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/events.log"));
    {
        EventLogFile file(path);
        QVERIFY(file.write(QStringLiteral("line")));
    }
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("a"))), 0700);
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("a/b"))), 0700);
    QCOMPARE(modeOf(path) & 0077, 0);
    QCOMPARE(contents(path), QByteArray("line\n"));
}

void TstRecords::fileInAFullOrReadOnlyFolder_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("full") << false;
    QTest::newRow("read-only") << true;
}

// The folder fills up (or becomes read-only) while lines are written: the
// lines are lost to the file without a stop, the failure is known with the
// system's reason, and once there is room again (or the folder is writable)
// the lines go on.
void TstRecords::fileInAFullOrReadOnlyFolder()
{
    QFETCH(bool, readOnly);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(folder));
    const QString answer = inTinyFileSystem(folder, 16, [&]() -> QString {
        const QString path = folder + QStringLiteral("/events.log");
        const QString filler = folder + QStringLiteral("/filler");
        CHILD_CHECK(writeText(filler, QByteArray(8192, 'x')), QString());
        {
            EventLogFile first(path);
            CHILD_CHECK(first.write(QStringLiteral("before")), first.errorString());
            first.flush();
            CHILD_CHECK(!first.failing(), first.errorString());
        }
        if (readOnly)
            CHILD_CHECK(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr,
                                MS_REMOUNT | MS_RDONLY, nullptr)
                                == 0,
                        systemError(errno));
        EventLogFile file(path);
        const QString line(99, QLatin1Char('y'));
        int refused = 0;
        for (int i = 0; i < 400; ++i) {
            refused += file.write(line) ? 0 : 1;
            if (i % 10 == 9)
                file.flush();
        }
        CHILD_CHECK(file.failing(), QString());
        CHILD_CHECK(refused > 0, QString::number(refused));
        const QString reason = systemError(readOnly ? EROFS : ENOSPC);
        CHILD_CHECK(file.errorString() == reason, file.errorString());

        if (readOnly)
            CHILD_CHECK(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT,
                                nullptr)
                                == 0,
                        systemError(errno));
        else
            CHILD_CHECK(QFile::remove(filler), QString());
        file.flush();
        CHILD_CHECK(file.write(QStringLiteral("after")), file.errorString());
        file.flush();
        CHILD_CHECK(!file.failing(), file.errorString());
        CHILD_CHECK(file.errorString().isEmpty(), file.errorString());
        // A line cut short by the full folder is ended before the next one.
        const QByteArray text = contents(path);
        CHILD_CHECK(text.startsWith("before\n") && text.endsWith("\nafter\n"), text.right(40));
        for (const QByteArray &written : text.split('\n'))
            CHILD_CHECK(written.isEmpty() || written == "before" || written == "after"
                                || written == line.toUtf8() || !readOnly,
                        QString::fromUtf8(written.left(20)));
        return QString();
    });
    if (answer.startsWith(QLatin1String("SKIP: "))) {
        if (qgetenv("CI") == "true")
            QFAIL(qPrintable(answer));
        QSKIP(qPrintable(answer));
    }
    QVERIFY2(answer.isEmpty(), qPrintable(answer));
}

QTEST_GUILESS_MAIN(TstRecords)

#include "tst_records.moc"
