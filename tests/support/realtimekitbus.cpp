/*
 * Puts a real rtkit-daemon on a private system bus and answers its authorization questions from
 * within the test process. start() builds this in order: two bus daemons, the policy authority on
 * the first of them, then rtkit-daemon, which needs both. The authority answers only while this
 * thread's event loop runs, so waits that depend on it go through QTest::qWaitFor.
 * rerunAsOrdinaryUser() uses the whole set-up for the lifetime of one child process, and the
 * destructor takes it down.
 */
#include "realtimekitbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

// The answer of the authority's CheckAuthorization: (bba{ss}).
struct AuthorizationResult
{
    bool authorized = true;
    bool challenge = false;
    QMap<QString, QString> details;
};

} // namespace

// QVariant::fromValue() needs this declaration, and the macro has to stand at global scope, which
// is why the unnamed namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(AuthorizationResult)

namespace {

// The order of the fields makes the wire signature: two booleans and a string map inside one
// structure give (bba{ss}). The reading operator has to follow the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const AuthorizationResult &result)
{
    argument.beginStructure();
    argument << result.authorized << result.challenge << result.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AuthorizationResult &result)
{
    argument.beginStructure();
    argument >> result.authorized >> result.challenge >> result.details;
    argument.endStructure();
    return argument;
}

const char rtkitDaemon[] = "/usr/libexec/rtkit-daemon";

} // namespace

namespace TestSupport {

// Plays the policy authority as a virtual object, so the raw message is handled without an adaptor
// or introspection data. Each CheckAuthorization call is noted in actions and answered with the
// default AuthorizationResult, that is, authorized without a challenge.
class RealtimeKitBus::Authority : public QDBusVirtualObject
{
public:
    QStringList actions;

    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false leaves any other method to Qt as unhandled.
        if (message.member() != QLatin1String("CheckAuthorization"))
            return false;
        // The action's name is the second argument, after the subject; a shorter call is still
        // answered but records nothing.
        if (message.arguments().size() > 1)
            actions << message.arguments().at(1).toString();
        connection.send(message.createReply(QVariant::fromValue(AuthorizationResult())));
        return true;
    }
};

// The object's address in the connection name keeps two instances in one process from sharing a Qt
// D-Bus connection.
RealtimeKitBus::RealtimeKitBus()
    : dir(QDir::tempPath() + QStringLiteral("/dormikon-rtkit-XXXXXX"))
    , connectionName(QStringLiteral("realtimekit-bus-%1").arg(quintptr(this)))
    , authority(new Authority)
{ }

RealtimeKitBus::~RealtimeKitBus()
{
    // rtkit-daemon goes first, while its bus still exists. Each process gets 5 s to end after
    // SIGTERM before it is killed; the last wait returns at once if it has ended already.
    for (QProcess *process : {&rtkit, &bus, &emptyBus}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished();
        }
    }
    // Closes the connection before the members are destroyed, so no message can reach the
    // authority once it is freed.
    QDBusConnection::disconnectFromBus(connectionName);
}

QStringList RealtimeKitBus::actionsAsked() const
{
    return authority->actions;
}

// Builds a chain of commands: prlimit lowers the limits, then runs setpriv, which changes the user
// and then runs the program. The first element is the executable to start, the rest are its
// arguments. Zero as both soft and hard limit keeps the unprivileged program from raising it
// again.
QStringList RealtimeKitBus::asOrdinaryUser(const QString &program, const QStringList &arguments)
{
    return QStringList {QStringLiteral("prlimit"),
                        QStringLiteral("--rtprio=0:0"),
                        QStringLiteral("--nice=0:0"),
                        QStringLiteral("--"),
                        QStringLiteral("setpriv"),
                        QStringLiteral("--reuid=nobody"),
                        QStringLiteral("--regid=nogroup"),
                        QStringLiteral("--clear-groups"),
                        QStringLiteral("--inh-caps=-all"),
                        QStringLiteral("--bounding-set=-all"),
                        program}
    + arguments;
}

// Writes a configuration for one bus, starts its daemon and takes the address from the first line
// it prints. The name keeps the files of the two buses apart in the shared folder: "bus" gives
// bus.socket and bus.conf.
bool RealtimeKitBus::startBus(QProcess *daemon, const QString &name, QString *address)
{
    const QString socket = dir.filePath(name + QStringLiteral(".socket"));
    const QString config = dir.filePath(name + QStringLiteral(".conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n<busconfig><type>system</type>"
                       "<listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                       "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                       "</policy></busconfig>\n")
                       .arg(socket)
                       .toUtf8());
    file.close();
    daemon->setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the daemon stays the direct child of this QProcess, so the destructor can
    // stop it.
    daemon->setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    daemon->start();
    if (!daemon->waitForStarted() || !daemon->waitForReadyRead(10000))
        return false;
    *address = QString::fromUtf8(daemon->readLine().trimmed());
    // Ordinary users reach it too.
    QFile::setPermissions(socket, QFileDevice::Permissions(0x7777));
    return !address->isEmpty();
}

bool RealtimeKitBus::start()
{
    if (::geteuid() != 0) {
        problem = QStringLiteral("starting the system's rtkit-daemon needs root");
        return false;
    }
    if (!dir.isValid()) {
        problem = QStringLiteral("no temporary folder");
        return false;
    }
    // QTemporaryDir creates its folder for the owner alone. In Qt's flags the hex digits stand for
    // owner, user, group and other, so 0x7755 keeps full access for root and lets everyone else
    // read and enter.
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755));
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
        || !QFile::exists(QLatin1String(rtkitDaemon))) {
        problem = QStringLiteral("dbus-daemon or rtkit-daemon is not installed (packages "
                                 "dbus-daemon, rtkit)");
        return false;
    }
    if (!startBus(&bus, QStringLiteral("bus"), &busAddress)
        || !startBus(&emptyBus, QStringLiteral("empty"), &emptyBusAddress)) {
        problem = QStringLiteral("dbus-daemon did not start");
        return false;
    }

    // Registers the stream operators with Qt D-Bus; without this the authority's reply could not
    // be marshalled.
    qDBusRegisterMetaType<AuthorizationResult>();
    QDBusConnection connection = QDBusConnection::connectToBus(busAddress, connectionName);
    // The object is registered before the name is claimed, so whoever finds the service on the bus
    // also finds the object.
    if (!connection.isConnected()
        || !connection.registerVirtualObject(
                QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), authority.get())
        || !connection.registerService(QStringLiteral("org.freedesktop.PolicyKit1"))) {
        problem = QStringLiteral("the policy authority could not be put on the bus");
        return false;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    rtkit.setProcessEnvironment(environment);
    rtkit.setProgram(QLatin1String(rtkitDaemon));
    // It stays root: dropped to its own user, a second daemon (another test
    // run on the machine) would find that user's process limit used up.
    rtkit.setArguments({QStringLiteral("--stderr"), QStringLiteral("--no-drop-privileges")});
    // With both channels merged, readAll() below can put the daemon's error output into the
    // failure text.
    rtkit.setProcessChannelMode(QProcess::MergedChannels);
    rtkit.start();
    if (!rtkit.waitForStarted()) {
        problem = QStringLiteral("rtkit-daemon did not start");
        return false;
    }
    // A started process is not yet a usable service, so this polls for its bus name for up to 10 s
    // while the event loop keeps serving the authority.
    const bool registered = QTest::qWaitFor(
            [&] {
                return connection.interface()->isServiceRegistered(
                        QStringLiteral("org.freedesktop.RealtimeKit1"));
            },
            10000);
    if (!registered) {
        problem = QStringLiteral("rtkit-daemon did not come up: ")
                + QString::fromLocal8Bit(rtkit.readAll());
        return false;
    }
    return true;
}

bool rerunAsOrdinaryUser(const QString &program, const QStringList &arguments)
{
    // Lives until the function returns, so the bus and the daemon outlast the child.
    RealtimeKitBus realtimeKit;
    if (!realtimeKit.start()) {
        std::printf("no run as an ordinary user: %s\n", qPrintable(realtimeKit.error()));
        std::fflush(stdout);
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), realtimeKit.address());
    // The user's own runtime folder is not root's.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("HOME"), realtimeKit.sharedDir());
    // A private server's folder (its socket takes anyone) is opened for the
    // user to pass through.
    const QString server = environment.value(QStringLiteral("PULSE_SERVER"));
    // Example: "unix:/tmp/p/native" loses its five-character prefix and gives the folder /tmp/p,
    // which gains search permission for others and keeps its other permissions.
    if (server.startsWith(QLatin1String("unix:"))) {
        const QString folder = QFileInfo(server.mid(5)).absolutePath();
        QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ExeOther);
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    child.setStandardErrorFile(QProcess::nullDevice());
    const QStringList command = RealtimeKitBus::asOrdinaryUser(program, arguments);
    // Empties this process's own buffer first, so its text comes before the child's on the shared
    // standard output.
    std::fflush(stdout);
    child.start(command.first(), command.mid(1));
    // The authority answers from this thread's event loop meanwhile.
    const bool ended =
            QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 60 * 60 * 1000);
    // The child has an hour (3,600,000 ms); after that it is killed and the result is false. The
    // result tells whether it ended, not with which exit code.
    if (!ended)
        child.kill();
    child.waitForFinished();
    return ended;
}

} // namespace TestSupport
