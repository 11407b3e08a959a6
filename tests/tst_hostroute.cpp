// Host routes through the routing-table ioctls. Every case runs inside a
// private network namespace of its own (the program re-runs itself under
// `unshare -n`), with two veth interfaces, so the machine's own routing table
// is never touched and nothing is sent outside the namespace.

#include "hostroute.h"
#include "mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by the outer run for the run inside the namespace: the inode of the
// outer network namespace, so that the inner run can prove it is elsewhere.
const char *const NamespaceVariable = "DORMIKON_HOSTROUTE_OUTER_NETNS";
// As the first argument it turns the program into the child run; main looks for it before anything
// else.
const char *const ChildOption = "--route-child";

// The two addresses lie in separate /24 networks, and the destinations below lie outside both, so
// the connected routes do not cover them.
const char *const AddressA = "10.200.1.1"; // on va
const char *const AddressB = "10.200.2.1"; // on vb
const char *const Destination = "10.200.7.7";
const char *const DoorPhone = "10.200.3.3"; // on lo, for the window cases

// Gives the address in host byte order, the form that applyHostRoute and hostRouteRequest are
// called with here.
quint32 ipv4(const char *text)
{
    return QHostAddress(QLatin1String(text)).toIPv4Address();
}

// Expected messages are built from error numbers through this, so the tests hold whatever language
// the system's texts are in.
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The inode identifies the network namespace: two processes in the same one read the same number.
// If the lookup fails in both runs, both have 0, and the equal values fail the check in
// initTestCase.
unsigned long networkNamespaceInode()
{
    struct stat info;
    if (::stat("/proc/self/ns/net", &info) != 0)
        return 0;
    return static_cast<unsigned long>(info.st_ino);
}

// Gives the path of the running program, for starting it again. On failure it is empty, and main
// then makes no attempt to enter a namespace.
QString selfPath()
{
    char buffer[4096];
    // One byte is held back because readlink writes no terminating zero; it is added below.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return QString();
    buffer[length] = 0;
    return QString::fromLocal8Bit(buffer);
}

// One line of /proc/net/route that is a host route.
struct RouteLine
{
    QString device;
    // The numeric fields are kept in host byte order, so they compare directly with ipv4().
    quint32 destination = 0;
    quint32 gateway = 0;
    // Kept as the table's hexadecimal text, for example "0007".
    QString flags;
    quint32 mask = 0;
    QString metric, mtu, window;
};

QList<RouteLine> hostRoutes()
{
    QList<RouteLine> routes;
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return routes;
    file.readLine(); // heading
    while (!file.atEnd()) {
        const QStringList fields =
                QString::fromLatin1(file.readLine())
                        .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() < 11)
            continue;
        RouteLine line;
        line.device = fields.at(0);
        // The kernel prints the raw network-order words as native integers.
        line.destination = ntohl(fields.at(1).toUInt(nullptr, 16));
        line.gateway = ntohl(fields.at(2).toUInt(nullptr, 16));
        line.flags = fields.at(3);
        line.metric = fields.at(6);
        line.mask = ntohl(fields.at(7).toUInt(nullptr, 16));
        line.mtu = fields.at(8);
        line.window = fields.at(9);
        if (line.mask == 0xFFFFFFFFu)
            routes.append(line);
    }
    return routes;
}

// "destination via gateway" for every host route, for easy comparison.
QSet<QString> hostRouteSet()
{
    // A set makes comparisons independent of the order in which the kernel lists the routes.
    QSet<QString> set;
    const QList<RouteLine> routes = hostRoutes();
    for (const RouteLine &line : routes)
        set.insert(QHostAddress(line.destination).toString() + QLatin1String(" via ")
                   + QHostAddress(line.gateway).toString());
    return set;
}

// Runs one ip command and waits for it. The string is split at each blank, so no single argument
// may contain one. A failure is written as a warning with the command's own error output, which
// covers callers that ignore the result.
bool runIp(const QString &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    // waitForFinished is also false when the program could not be started. The exit status is
    // tested before the code because the code means nothing after a crash.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("ip %s: %s", qPrintable(arguments), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Running means that the link has a carrier, which is more than being set up. An interface that
// does not exist counts as not running.
bool interfaceRunning(const QString &name)
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(name);
    return interface.isValid() && interface.flags().testFlag(QNetworkInterface::IsRunning);
}

// The child run: one applyHostRoute, its results as "local<TAB>text" lines.
int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The program name, the option, the operation and the destination make four.
    if (argc < 4)
        return 2;
    // Any word other than "add" means delete.
    const bool add = qstrcmp(argv[2], "add") == 0;
    const QHostAddress destination(QString::fromLatin1(argv[3]));
    const QHash<quint32, QString> results = applyHostRoute(add, destination.toIPv4Address());
    QTextStream out(stdout);
    for (auto it = results.constBegin(); it != results.constEnd(); ++it)
        out << QHostAddress(it.key()).toString() << '\t' << it.value() << '\n';
    // Code 0 says that the results were printed; a refused route shows in its line of text and not
    // in the exit code.
    return 0;
}

struct ChildResult
{
    // True only after a normal exit with code 0 within the time limit.
    bool finished = false;
    QStringList lines;
    QStringList errorLines;
};

// Runs one applyHostRoute in a process of its own, which inherits this network namespace. That
// lets a test read its standard error apart from the test's own output, and take away a privilege
// without losing it here.
ChildResult runChild(bool dropAdmin, const QString &operation, const QString &destination)
{
    QStringList arguments;
    QString program = selfPath();
    if (dropAdmin) {
        // A program started as root regains what its inheritable and bounding sets still hold, so
        // net_admin has to leave both. The "--" ends setpriv's options; the program path and its
        // arguments follow.
        arguments << QStringLiteral("--inh-caps=-net_admin")
                  << QStringLiteral("--bounding-set=-net_admin") << QStringLiteral("--") << program;
        // Replaced only after the old value, the path of this program, has gone into the
        // arguments.
        program = QStringLiteral("setpriv");
    }
    arguments << QLatin1String(ChildOption) << operation << destination;
    QProcess process;
    process.start(program, arguments);
    ChildResult result;
    result.finished = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    result.lines = QString::fromLocal8Bit(process.readAllStandardOutput())
                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    result.errorLines = QString::fromLocal8Bit(process.readAllStandardError())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    result.lines.sort();
    return result;
}

} // namespace

// The cases run against the real kernel table of the namespace and share its state: initTestCase
// builds the interfaces once, and cleanup returns routes and links to the starting point after
// each case or data row. Two flags guard this, one for what main reports and one for what
// initTestCase has proven.
class tst_HostRoute : public QObject
{
    Q_OBJECT

public:
    explicit tst_HostRoute(bool insideNamespace)
        : inside(insideNamespace)
    { }

private slots:
    void initTestCase();
    void cleanup();
    void addAndDeleteOneRoutePerLocalAddress();
    void requestFields();
    void requestFailures_data();
    void requestFailures();
    void everyAddressOfAnInterface();
    void interfacesThatDoNotQualify_data();
    void interfacesThatDoNotQualify();
    void invalidDestinationsAreRefusedPerAddress_data();
    void invalidDestinationsAreRefusedPerAddress();
    void childResultsAndStandardError_data();
    void childResultsAndStandardError();
    void windowConnectAndDisconnect_data();
    void windowConnectAndDisconnect();

private:
    bool setLinks(bool upA, bool upB);

    // Taken from the environment variable by main, so it is a claim that initTestCase still has to
    // prove.
    bool inside = false;
    bool isolated = false; // proven to be in a namespace of our own
};

// A skip or failure here keeps the test cases from running at all.
void tst_HostRoute::initTestCase()
{
    if (!inside) {
        const char *message = "cannot create a private network namespace (unshare -n needs "
                              "root or user namespaces); the host route tests do not run";
        // In CI a missing namespace is a failure, so that the cases cannot drop out unnoticed.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(message);
        QSKIP(message);
    }
    // Never work on a routing table that is not our own.
    const QByteArray outer = qgetenv(NamespaceVariable);
    // The outer run passed on its inode; an equal number would mean that this process still uses
    // the machine's own table.
    QVERIFY2(!outer.isEmpty() && outer.toULong() != networkNamespaceInode(),
             "not inside a private network namespace");
    // Set before the first change to the network, because cleanup touches nothing while it is
    // false.
    isolated = true;

    QVERIFY(runIp(QStringLiteral("link set lo up")));
    QVERIFY(runIp(QStringLiteral("link add va type veth peer name vb")));
    QVERIFY(runIp(QStringLiteral("addr add %1/24 dev va").arg(QLatin1String(AddressA))));
    QVERIFY(runIp(QStringLiteral("addr add %1/24 dev vb").arg(QLatin1String(AddressB))));
    // As an address of lo it is local, so what the window sends to the door phone stays inside the
    // namespace.
    QVERIFY(runIp(QStringLiteral("addr add %1/32 dev lo").arg(QLatin1String(DoorPhone))));
    QVERIFY(setLinks(true, true));
    // Each case starts from a table without host routes.
    QVERIFY(hostRoutes().isEmpty());
}

void tst_HostRoute::cleanup()
{
    if (!isolated)
        return;
    // Leave no host route behind for the next case.
    const QList<RouteLine> routes = hostRoutes();
    // The gateway is named as well because one destination can have several routes, one for each
    // local address.
    for (const RouteLine &line : routes)
        runIp(QStringLiteral("route del %1/32 via %2")
                      .arg(QHostAddress(line.destination).toString(),
                           QHostAddress(line.gateway).toString()));
    // The interfaces case takes links down; the others need both running.
    setLinks(true, true);
}

// Sets both links and waits until the kernel reports the carrier state that follows, for at most
// 500 * 10 ms = 5 seconds. It returns false on a failed command or when that time runs out.
bool tst_HostRoute::setLinks(bool upA, bool upB)
{
    const auto state = [](bool up) { return up ? QStringLiteral("up") : QStringLiteral("down"); };
    if (!runIp(QStringLiteral("link set va ") + state(upA))
        || !runIp(QStringLiteral("link set vb ") + state(upB)))
        return false;
    // A veth carries only while both ends are up.
    const bool running = upA && upB;
    for (int i = 0; i < 500; ++i) {
        // Both ends must reach the same state: with va up and vb down, neither may be running.
        if (interfaceRunning(QStringLiteral("va")) == running
            && interfaceRunning(QStringLiteral("vb")) == running)
            return true;
        QTest::qWait(10);
    }
    return false;
}

void tst_HostRoute::addAndDeleteOneRoutePerLocalAddress()
{
    const QSet<quint32> locals {ipv4(AddressA), ipv4(AddressB)};
    const QSet<QString> expectedRoutes {QStringLiteral("10.200.7.7 via 10.200.1.1"),
                                        QStringLiteral("10.200.7.7 via 10.200.2.1")};

    QHash<quint32, QString> results = applyHostRoute(true, ipv4(Destination));
    // The results are keyed by the local address, which also serves as the gateway of its route.
    QCOMPARE(QSet<quint32>(results.keyBegin(), results.keyEnd()), locals);
    for (const QString &text : qAsConst(results))
        QCOMPARE(text, QStringLiteral("OK"));
    QCOMPARE(hostRouteSet(), expectedRoutes);

    // A second add of the same routes is refused by the kernel, per address.
    results = applyHostRoute(true, ipv4(Destination));
    // The count is checked first, since the loop below would pass over an empty result without a
    // word.
    QCOMPARE(results.size(), 2);
    for (const QString &text : qAsConst(results))
        QCOMPARE(text, QStringLiteral("SIOCADDRT: ") + errorText(EEXIST));
    QCOMPARE(hostRouteSet(), expectedRoutes);

    results = applyHostRoute(false, ipv4(Destination));
    QCOMPARE(QSet<quint32>(results.keyBegin(), results.keyEnd()), locals);
    for (const QString &text : qAsConst(results))
        QCOMPARE(text, QStringLiteral("OK"));
    QVERIFY(hostRouteSet().isEmpty());

    // Deleting what is not there fails and says so.
    results = applyHostRoute(false, ipv4(Destination));
    QCOMPARE(results.size(), 2);
    for (const QString &text : qAsConst(results))
        QCOMPARE(text, QStringLiteral("SIOCDELRT: ") + errorText(ESRCH));
}

void tst_HostRoute::requestFields()
{
    // The table shows what the request carried: destination, gateway, an
    // all-ones mask, flags up|gateway|host and no metric, MTU or window.
    QCOMPARE(hostRouteRequest(true, ipv4(Destination), ipv4(AddressB)), QStringLiteral("OK"));
    const QList<RouteLine> routes = hostRoutes();
    QCOMPARE(routes.size(), 1);
    const RouteLine &line = routes.first();
    // The request names no interface here; the kernel finds vb through the gateway address.
    QCOMPARE(line.device, QStringLiteral("vb"));
    QCOMPARE(line.destination, ipv4(Destination));
    QCOMPARE(line.gateway, ipv4(AddressB));
    QCOMPARE(line.mask, 0xFFFFFFFFu);
    QCOMPARE(line.flags, QStringLiteral("0007"));
    QCOMPARE(line.metric, QStringLiteral("0"));
    QCOMPARE(line.mtu, QStringLiteral("0"));
    QCOMPARE(line.window, QStringLiteral("0"));

    // The delete has to name the same gateway that the add used.
    QCOMPARE(hostRouteRequest(false, ipv4(Destination), ipv4(AddressB)), QStringLiteral("OK"));
    QVERIFY(hostRoutes().isEmpty());
}

void tst_HostRoute::requestFailures_data()
{
    QTest::addColumn<bool>("add");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("expected");

    // No interface reaches 10.99.0.1 in the namespace.
    QTest::newRow("add through an unreachable gateway")
            << true << "10.99.0.1" << QStringLiteral("SIOCADDRT: ") + errorText(ENETUNREACH);
    // The gateway itself is fine here, a local address of va; what is missing is the route.
    QTest::newRow("delete of a route that does not exist")
            << false << "10.200.1.1" << QStringLiteral("SIOCDELRT: ") + errorText(ESRCH);
}

void tst_HostRoute::requestFailures()
{
    QFETCH(bool, add);
    QFETCH(QString, gateway);
    QFETCH(QString, expected);
    QCOMPARE(hostRouteRequest(add, ipv4(Destination), QHostAddress(gateway).toIPv4Address()),
             expected);
    // Neither a refused add nor a refused delete may leave a route behind.
    QVERIFY(hostRoutes().isEmpty());
}

void tst_HostRoute::everyAddressOfAnInterface()
{
    QVERIFY(runIp(QStringLiteral("addr add 10.200.1.5/24 dev va")));
    const QHash<quint32, QString> results = applyHostRoute(true, ipv4(Destination));
    // Removed before the checks, because a failing QCOMPARE leaves the function at once and the
    // next cases count on two addresses. The route through it stays in the table, as the set below
    // shows.
    runIp(QStringLiteral("addr del 10.200.1.5/24 dev va"));

    // Two addresses on va and one on vb.
    QCOMPARE(results.size(), 3);
    QCOMPARE(results.value(ipv4("10.200.1.5")), QStringLiteral("OK"));
    QCOMPARE(hostRouteSet(),
             (QSet<QString> {QStringLiteral("10.200.7.7 via 10.200.1.1"),
                             QStringLiteral("10.200.7.7 via 10.200.1.5"),
                             QStringLiteral("10.200.7.7 via 10.200.2.1")}));
}

void tst_HostRoute::interfacesThatDoNotQualify_data()
{
    QTest::addColumn<bool>("upA");
    QTest::addColumn<bool>("upB");

    // With its peer down va is set up but has no carrier.
    QTest::newRow("up without carrier") << true << false;
    // With both ends down, lo is still up and must not qualify.
    QTest::newRow("only loopback up") << false << false;
}

void tst_HostRoute::interfacesThatDoNotQualify()
{
    QFETCH(bool, upA);
    QFETCH(bool, upB);
    QVERIFY(setLinks(upA, upB));

    // No entry at all, as opposed to an entry with an error text.
    QVERIFY(applyHostRoute(true, ipv4(Destination)).isEmpty());
    QVERIFY(applyHostRoute(false, ipv4(Destination)).isEmpty());
    QVERIFY(hostRoutes().isEmpty());

    // No request at all: a request would write its error text.
    const ChildResult child = runChild(false, QStringLiteral("add"), QLatin1String(Destination));
    QVERIFY(child.finished);
    QCOMPARE(child.lines, QStringList());
    // Even a successful request writes a line to standard error, so no lines means that none was
    // made.
    QCOMPARE(child.errorLines, QStringList());
}

void tst_HostRoute::invalidDestinationsAreRefusedPerAddress_data()
{
    QTest::addColumn<QString>("destination");

    QTest::newRow("zero (no address)") << "0.0.0.0";
    QTest::newRow("limited broadcast") << "255.255.255.255";
    QTest::newRow("multicast") << "224.0.0.1";
    QTest::newRow("multicast top") << "239.255.255.255";
    QTest::newRow("reserved class E") << "240.0.0.1";
    QTest::newRow("loopback") << "127.0.0.1";
    QTest::newRow("loopback, other host") << "127.10.20.30";
}

void tst_HostRoute::invalidDestinationsAreRefusedPerAddress()
{
    QFETCH(QString, destination);
    const quint32 value = QHostAddress(destination).toIPv4Address();
    const QString addRefused = QStringLiteral("SIOCADDRT: ") + errorText(EINVAL);
    const QString delRefused = QStringLiteral("SIOCDELRT: ") + errorText(EINVAL);

    // No route is asked for, but every local address reports the refusal, so
    // the operator sees why nothing was routed.
    const auto refusedPerAddress = [](const QHash<quint32, QString> &results, const QString &text) {
        // The size is compared too, so an extra entry for another address would fail.
        return results.size() == 2 && results.value(ipv4(AddressA)) == text
                && results.value(ipv4(AddressB)) == text;
    };
    QVERIFY(refusedPerAddress(applyHostRoute(true, value), addRefused));
    QVERIFY(refusedPerAddress(applyHostRoute(false, value), delRefused));
    // The single request refuses these destinations as well, with the same text.
    QCOMPARE(hostRouteRequest(true, value, ipv4(AddressA)), addRefused);
    QCOMPARE(hostRouteRequest(false, value, ipv4(AddressA)), delRefused);
    QVERIFY(hostRoutes().isEmpty());

    // Repeated in a child process, where standard error can be read.
    for (const QString &operation : {QStringLiteral("add"), QStringLiteral("del")}) {
        const QString text = operation == QLatin1String("add") ? addRefused : delRefused;
        const ChildResult child = runChild(false, operation, destination);
        QVERIFY(child.finished);
        QCOMPARE(child.lines,
                 (QStringList {QStringLiteral("10.200.1.1\t") + text,
                               QStringLiteral("10.200.2.1\t") + text}));
        // One line for each local address, holding the bare system text without the request name.
        QCOMPARE(child.errorLines, (QStringList {errorText(EINVAL), errorText(EINVAL)}));
    }
    QVERIFY(hostRoutes().isEmpty());
}

void tst_HostRoute::childResultsAndStandardError_data()
{
    QTest::addColumn<bool>("dropAdmin");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("errorLine");

    // Error number 0 has a text too, and a request that succeeds writes it.
    QTest::newRow("privileged") << false << QStringLiteral("OK") << errorText(0);
    QTest::newRow("without the network admin privilege")
            << true << QStringLiteral("%1: ") + errorText(EPERM) << errorText(EPERM);
}

void tst_HostRoute::childResultsAndStandardError()
{
    QFETCH(bool, dropAdmin);
    QFETCH(QString, result);
    QFETCH(QString, errorLine);

    // The order matters: with privilege, the delete succeeds only because the add before it left
    // both routes in place.
    for (const QString &operation : {QStringLiteral("add"), QStringLiteral("del")}) {
        const QString request = operation == QLatin1String("add") ? QStringLiteral("SIOCADDRT")
                                                                  : QStringLiteral("SIOCDELRT");
        // The rows carry %1 where the request name belongs. "OK" has no such marker, and calling
        // arg on it would draw a warning from Qt.
        const QString text = result.contains(QLatin1String("%1")) ? result.arg(request) : result;
        const ChildResult child = runChild(dropAdmin, operation, QLatin1String(Destination));
        QVERIFY(child.finished);
        QCOMPARE(child.lines,
                 (QStringList {QStringLiteral("10.200.1.1\t") + text,
                               QStringLiteral("10.200.2.1\t") + text}));
        // Each request writes the system's text for its error number.
        QCOMPARE(child.errorLines, (QStringList {errorLine, errorLine}));
        // Without the privilege the add must leave the table empty; with it there is one route for
        // each address.
        if (operation == QLatin1String("add"))
            QCOMPARE(hostRoutes().size(), dropAdmin ? 0 : 2);
    }
    QVERIFY(hostRoutes().isEmpty());
}

void tst_HostRoute::windowConnectAndDisconnect_data()
{
    QTest::addColumn<bool>("oneAddress");
    QTest::addColumn<bool>("routing");
    QTest::addColumn<bool>("expectRoutes");

    QTest::newRow("one address, routing") << true << true << true;
    QTest::newRow("one address, no routing") << true << false << false;
    // Before a registration the any-door-phone mode has only the placeholder.
    QTest::newRow("any door phone, routing checked") << false << true << false;
}

// Drives the window as a user would: choose the mode and the routing box, connect, then
// disconnect. Each time, the lines in the event list and the kernel's table must tell the same
// story.
void tst_HostRoute::windowConnectAndDisconnect()
{
    QFETCH(bool, oneAddress);
    QFETCH(bool, routing);
    QFETCH(bool, expectRoutes);

    TestSupport::MessageBoxRecorder boxes;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *rbAddress = window.findChild<QRadioButton *>(QStringLiteral("rbAddress"));
    auto *rbListen = window.findChild<QRadioButton *>(QStringLiteral("rbListen"));
    auto *leListenAddress = window.findChild<QLineEdit *>(QStringLiteral("leListenAddress"));
    auto *cbRouting = window.findChild<QCheckBox *>(QStringLiteral("cbRouting"));
    auto *sbLocalCmd = window.findChild<QSpinBox *>(QStringLiteral("sbLocalCmd"));
    auto *sbLocalSnd = window.findChild<QSpinBox *>(QStringLiteral("sbLocalSnd"));
    auto *btnConnect = window.findChild<QPushButton *>(QStringLiteral("btnConnect"));
    auto *listEvents = window.findChild<QListWidget *>(QStringLiteral("listEvents"));
    // findChild gives null for a name or type that does not match, so all pointers are checked
    // before use.
    QVERIFY(rbAddress && rbListen && leListenAddress && cbRouting && sbLocalCmd && sbLocalSnd
            && btnConnect && listEvents);

    rbAddress->click();
    QVERIFY(rbAddress->isChecked());
    leListenAddress->clear();
    // Typed key by key, so the field sends its editing signals; setText would not send textEdited.
    QTest::keyClicks(leListenAddress, QLatin1String(DoorPhone));
    QVERIFY(cbRouting->isEnabled());
    // A click toggles the box, so it is made only when the state differs. The point near the left
    // edge aims at the indicator, since the middle of a wide box can lie beyond its text.
    if (cbRouting->isChecked() != routing)
        QTest::mouseClick(cbRouting, Qt::LeftButton, {}, QPoint(4, cbRouting->height() / 2));
    QCOMPARE(cbRouting->isChecked(), routing);
    // The routing box is set in the one-address mode first; changing the mode must leave it
    // checked.
    if (!oneAddress) {
        rbListen->click();
        QVERIFY(rbListen->isChecked());
        QVERIFY(cbRouting->isChecked());
    }
    sbLocalCmd->setValue(TestSupport::freeUdpPort());
    sbLocalSnd->setValue(TestSupport::freeUdpPort());
    // Lines from the setup must not count as results of connecting.
    listEvents->clear();

    const QString doorPhone = QLatin1String(DoorPhone);
    // Collects the route lines of the event list without their time stamp, which differs on each
    // run. Other events do not match and are passed over.
    const auto routeLines = [listEvents]() {
        static const QRegularExpression line(
                QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] (route .*)$"));
        QSet<QString> texts;
        for (int i = 0; i < listEvents->count(); ++i) {
            const QRegularExpressionMatch match = line.match(listEvents->item(i)->text());
            if (match.hasMatch())
                texts.insert(match.captured(1));
        }
        return texts;
    };
    const auto expectedLines = [&](const char *operation) {
        QSet<QString> texts;
        if (expectRoutes) {
            for (const char *gateway : {AddressA, AddressB})
                texts.insert(
                        QStringLiteral("route %1 -host %2 gw %3 - OK")
                                .arg(QLatin1String(operation), doorPhone, QLatin1String(gateway)));
        }
        return texts;
    };
    const QSet<QString> routesWhileOpen = expectRoutes
            ? QSet<QString> {doorPhone + QLatin1String(" via ") + AddressA,
                             doorPhone + QLatin1String(" via ") + AddressB}
            : QSet<QString>();

    QTest::mouseClick(btnConnect, Qt::LeftButton);
    // Checked alone is not enough: the button must be enabled again as well before the test goes
    // on.
    QTRY_VERIFY_WITH_TIMEOUT(btnConnect->isChecked() && btnConnect->isEnabled(), 20000);
    // Polled, because the lines may reach the list after the button has changed.
    QTRY_COMPARE(routeLines(), expectedLines("add"));
    QCOMPARE(hostRouteSet(), routesWhileOpen);

    listEvents->clear();
    QTest::mouseClick(btnConnect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!btnConnect->isChecked() && btnConnect->isEnabled(), 20000);
    QTRY_COMPARE(routeLines(), expectedLines("del"));
    QVERIFY(hostRouteSet().isEmpty());
    // Neither connecting nor disconnecting may have raised a message box.
    QCOMPARE(boxes.texts(), QStringList());
}

int main(int argc, char **argv)
{
    // The child run comes first: it makes its own application object and must not enter another
    // namespace.
    if (argc >= 2 && qstrcmp(argv[1], ChildOption) == 0)
        return childMain(argc, argv);

    // Set means that this is already the run inside, which keeps the program from starting itself
    // again without end.
    bool inside = !qEnvironmentVariableIsEmpty(NamespaceVariable);
    if (!inside) {
        // Re-run this program in a network namespace of its own: as root with
        // `unshare -n`, else in a user namespace that owns the new one.
        const QByteArray outer = QByteArray::number(qulonglong(networkNamespaceInode()));
        // Kept in a variable because the argument list below points into its bytes until execvp is
        // called.
        const QByteArray self = selfPath().toLocal8Bit();
        // The first pass tries without -r, the second with it. If both fail, the program goes on
        // with inside false, and initTestCase skips or fails.
        for (const char *userOption : {static_cast<const char *>(nullptr), "-r"}) {
            const QByteArray probe =
                    QByteArray("unshare ") + (userOption ? "-r " : "") + "-n true >/dev/null 2>&1";
            // The probe runs first because a successful execvp does not return: if unshare then
            // failed, nothing would be left here to try the second way.
            if (self.isEmpty() || std::system(probe.constData()) != 0)
                continue;
            ::setenv(NamespaceVariable, outer.constData(), 1);
            QVector<char *> arguments;
            arguments << const_cast<char *>("unshare");
            if (userOption)
                arguments << const_cast<char *>(userOption);
            arguments << const_cast<char *>("-n") << const_cast<char *>("--")
                      << const_cast<char *>(self.constData());
            // Starts at 1, since the path of the program takes the place of argv[0]. The whole
            // reads for example "unshare -r -n -- path arguments".
            for (int i = 1; i < argc; ++i)
                arguments << argv[i];
            // execvp finds the end of the list by this null pointer.
            arguments << nullptr;
            // Output still in the buffer would be lost when the process image is replaced.
            std::fflush(stdout);
            ::execvp("unshare", arguments.data());
            ::unsetenv(NamespaceVariable);
        }
    }

    // The window's settings and its event log file go to a temporary directory.
    QTemporaryDir configDir;
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()).constData(), 1);
    ::setenv("XDG_DATA_HOME",
             QFile::encodeName(configDir.filePath(QStringLiteral("data"))).constData(), 1);

    // Created after the variables above are set, so the window finds the temporary directories.
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_HostRoute test(inside);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostroute.moc"
