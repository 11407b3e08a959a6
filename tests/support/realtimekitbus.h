#pragma once

// The desktop's RealtimeKit for tests and benchmarks, on a system bus of their
// own: a private dbus-daemon, the system's rtkit-daemon on it, and the policy
// authority that the daemon consults played here, granting every request and
// recording the actions asked about (it answers from the event loop of the
// thread that started it). Programs reach it through DBUS_SYSTEM_BUS_ADDRESS.
// Needs root (the daemon keeps it, so that several runs can each have one);
// a second, empty bus stands for a system without RealtimeKit.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

class RealtimeKitBus
{
public:
    RealtimeKitBus();
    ~RealtimeKitBus();
    RealtimeKitBus(const RealtimeKitBus &) = delete;
    RealtimeKitBus &operator=(const RealtimeKitBus &) = delete;

    // Starts the buses and the daemon; false with error() set otherwise.
    bool start();
    QString error() const { return problem; }

    QString address() const { return busAddress; } // with RealtimeKit
    QString emptyAddress() const { return emptyBusAddress; } // without it
    // A folder every user can read, for programs an ordinary user runs.
    QString sharedDir() const { return dir.path(); }
    // The actions the daemon asked the authority about, oldest first.
    QStringList actionsAsked() const;

    // The arguments that run `program` as the ordinary user "nobody": no
    // capabilities, RLIMIT_RTPRIO and RLIMIT_NICE 0 (prlimit and setpriv).
    static QStringList asOrdinaryUser(const QString &program, const QStringList &arguments);

private:
    class Authority;
    bool startBus(QProcess *daemon, const QString &name, QString *address);

    QTemporaryDir dir;
    QProcess bus;
    QProcess emptyBus;
    QProcess rtkit;
    QString busAddress;
    QString emptyBusAddress;
    QString connectionName;
    std::unique_ptr<Authority> authority;
    QString problem;
};

// For a benchmark that ran as root: runs `program` with `arguments` again as
// the ordinary user (asOrdinaryUser) with RealtimeKit on a private bus, its
// output passed through, the private sound server (PULSE_SERVER) made
// reachable for it. Returns false, saying why on standard output, when that
// cannot be done (not root, no rtkit-daemon).
bool rerunAsOrdinaryUser(const QString &program, const QStringList &arguments);

} // namespace TestSupport
