// Real-time scheduling of the audio threads for an ordinary account: where
// the kernel refuses SCHED_FIFO, the desktop's RealtimeKit grants it; where
// there is no RealtimeKit, the thread runs as it is, without a word.
//
// The system's own rtkit-daemon runs on a private system bus (a dbus-daemon
// of the test's own); the policy authority it consults is played by this
// test on that bus and grants every request, recording what was asked. The
// thread that asks runs in a copy of this program started as an ordinary
// user (setpriv drops every capability, prlimit sets RLIMIT_RTPRIO and
// RLIMIT_NICE to 0).

#include "realtimekitbus.h"
#include "threadpriority.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Child mode: one thread raises itself and says what it got and what the
// kernel says it runs under; then another is raised by its name.
int runChild(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString line;
    std::thread thread([&line] {
        const QString got = raiseThreadPriority();
        int policy = 0;
        sched_param param = {};
        ::pthread_getschedparam(::pthread_self(), &policy, &param);
        rlimit rttime = {};
        ::getrlimit(RLIMIT_RTTIME, &rttime);
        line = QStringLiteral("got=%1;policy=%2;priority=%3;rttime=%4;uid=%5")
                       .arg(got)
                       .arg(policy & ~SCHED_RESET_ON_FORK)
                       .arg(param.sched_priority)
                       .arg(rttime.rlim_max == RLIM_INFINITY ? -1 : qint64(rttime.rlim_max))
                       .arg(::geteuid());
    });
    thread.join();
    // Another thread of the process, raised by its name from this one, as
    // the sound library's own thread is.
    std::atomic<bool> done {false};
    std::atomic<pid_t> libraryTid {0};
    std::thread library([&] {
        ::pthread_setname_np(::pthread_self(), "library-ml");
        libraryTid = pid_t(::syscall(SYS_gettid));
        while (!done)
            ::usleep(1000);
    });
    while (libraryTid == 0)
        ::usleep(1000);
    const QStringList others = raiseThreadsNamed(QStringLiteral("library-ml"));
    const int otherPolicy = ::sched_getscheduler(libraryTid);
    done = true;
    library.join();
    line += QStringLiteral(";other=%1;otherPolicy=%2")
                    .arg(others.join(QLatin1Char(',')))
                    .arg(otherPolicy & ~SCHED_RESET_ON_FORK);
    std::printf("%s\n", line.toUtf8().constData());
    return 0;
}

QMap<QString, QString> fieldsOf(const QByteArray &output)
{
    QMap<QString, QString> fields;
    for (const QString &field : QString::fromUtf8(output.trimmed()).split(QLatin1Char(';'))) {
        const int equals = field.indexOf(QLatin1Char('='));
        if (equals > 0)
            fields.insert(field.left(equals), field.mid(equals + 1));
    }
    return fields;
}

} // namespace

class TstAudioPriority : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fallbackChain_data();
    void fallbackChain();

private:
    QMap<QString, QString> runChild(bool ordinaryUser, const QString &busAddress);

    TestSupport::RealtimeKitBus realtimeKit;
    QString childPath;
};

void TstAudioPriority::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("starting the system's rtkit-daemon and dropping privileges need root");
    QVERIFY2(realtimeKit.start(), qPrintable(realtimeKit.error()));
    // The ordinary user runs a copy it can reach.
    childPath = realtimeKit.sharedDir() + QStringLiteral("/child");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), childPath));
    QFile::setPermissions(childPath, QFileDevice::Permissions(0x7755));
}

void TstAudioPriority::cleanupTestCase() { }

QMap<QString, QString> TstAudioPriority::runChild(bool ordinaryUser, const QString &address)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    child.setProcessEnvironment(environment);
    if (ordinaryUser) {
        const QStringList command =
                TestSupport::RealtimeKitBus::asOrdinaryUser(childPath, {QStringLiteral("--child")});
        child.setProgram(command.first());
        child.setArguments(command.mid(1));
    } else {
        child.setProgram(childPath);
        child.setArguments({QStringLiteral("--child")});
    }
    child.start();
    // The policy authority answers from this thread's event loop meanwhile.
    const bool ended =
            QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 20000);
    if (!ended)
        qWarning("the child did not end in time");
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    if (child.exitStatus() == QProcess::CrashExit)
        qWarning("child: ended by a signal");
    const QByteArray errors = child.readAllStandardError();
    if (!errors.isEmpty())
        qWarning("child: %s", errors.constData());
    return fieldsOf(child.readAllStandardOutput());
}

void TstAudioPriority::fallbackChain_data()
{
    QTest::addColumn<bool>("ordinaryUser");
    QTest::addColumn<QString>("bus"); // "rtkit", "empty" or "none"
    QTest::addColumn<QString>("expected"); // start of what the thread got
    QTest::addColumn<int>("policy");

    QTest::newRow("root: SCHED_FIFO itself")
            << false << QStringLiteral("rtkit") << QStringLiteral("SCHED_FIFO 80") << SCHED_FIFO;
    QTest::newRow("ordinary user: RealtimeKit")
            << true << QStringLiteral("rtkit") << QStringLiteral("SCHED_RR ") << SCHED_RR;
    QTest::newRow("ordinary user, bus without RealtimeKit")
            << true << QStringLiteral("empty") << QStringLiteral("default") << SCHED_OTHER;
    QTest::newRow("ordinary user, no system bus")
            << true << QStringLiteral("none") << QStringLiteral("default") << SCHED_OTHER;
}

void TstAudioPriority::fallbackChain()
{
    QFETCH(bool, ordinaryUser);
    QFETCH(QString, bus);
    QFETCH(QString, expected);
    QFETCH(int, policy);

    const QString address = bus == QLatin1String("rtkit") ? realtimeKit.address()
            : bus == QLatin1String("empty")               ? realtimeKit.emptyAddress()
                                            : QStringLiteral("unix:path=") + realtimeKit.sharedDir()
                    + QStringLiteral("/no-such-bus");
    const int askedBefore = realtimeKit.actionsAsked().size();
    const QMap<QString, QString> child = runChild(ordinaryUser, address);
    QVERIFY2(child.contains(QStringLiteral("got")), "the child said nothing");
    QCOMPARE(child.value(QStringLiteral("uid")), QString::number(ordinaryUser ? 65534 : 0));
    const QString got = child.value(QStringLiteral("got"));
    QVERIFY2(got.startsWith(expected), qPrintable(got));
    QCOMPARE(child.value(QStringLiteral("policy")).toInt(), policy);
    // The same for the thread raised by its name.
    QVERIFY2(child.value(QStringLiteral("other")).startsWith(expected),
             qPrintable(child.value(QStringLiteral("other"))));
    QCOMPARE(child.value(QStringLiteral("otherPolicy")).toInt(), policy);

    if (ordinaryUser && bus == QLatin1String("rtkit")) {
        // Granted by the daemon, within its limits: its default priority
        // ceiling, RLIMIT_RTTIME at most its 200 ms, after asking the
        // policy authority for real time.
        QVERIFY(got.endsWith(QStringLiteral("(RealtimeKit)")));
        const int priority = child.value(QStringLiteral("priority")).toInt();
        QVERIFY2(priority >= 1 && priority <= 20, qPrintable(got));
        const qint64 rttime = child.value(QStringLiteral("rttime")).toLongLong();
        QVERIFY2(rttime > 0 && rttime <= 200000, qPrintable(QString::number(rttime)));
        QVERIFY(realtimeKit.actionsAsked()
                        .mid(askedBefore)
                        .contains(
                                QStringLiteral("org.freedesktop.RealtimeKit1.acquire-real-time")));
    } else if (ordinaryUser) {
        // Nothing granted: the thread runs as it is.
        QCOMPARE(child.value(QStringLiteral("priority")).toInt(), 0);
    }
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TstAudioPriority test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiopriority.moc"
