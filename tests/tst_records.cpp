// The running record without a window: the bounded line store and the log
// file with its rotation by size.

#include "eventlogfile.h"
#include "eventstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

QTEST_GUILESS_MAIN(TstRecords)

#include "tst_records.moc"
