#pragma once

// The command line of dormikon-cli: the sub-command, the units it addresses
// and its own settings, parsed and checked before anything is sent.

#include "commands.h"
#include "identitymap.h"
#include "netsettingscommand.h"
#include "retransmissionschedule.h"
#include "rollout.h"
#include "unitname.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct CliOptions
{
    enum class Command {
        Listen,
        Version,
        Control,
        SettingsRead,
        SettingsWrite,
        Mac,
        Firmware,
        Images
    };

    Command command = Command::Listen;
    bool json = false;
    QStringList arguments; // as given, for the production record
    QString reportFile; // --report: empty for none

    // Local ports: registrations arrive on listenPort; soundPort is what the
    // acknowledgements announce.
    quint16 listenPort = 5757;
    quint16 soundPort = 5758;

    // Listening filters, as the window's listening modes: a source address
    // (and port, 0 any) or a unit ID; neither for any unit.
    QString fromHost;
    quint16 fromPort = 0;
    int listenId = -1;

    // Units.
    QList<UnitName> units; // named on the command line or in --units
    bool all = false; // every unit that registers within waitSeconds
    int typeFilter = -1; // with --all: only this hardware type
    int waitSeconds = 10;
    int parallel = 1;
    std::optional<quint16> deviceId; // ID the requests carry (default: the registration's, else 0)
    std::optional<QString> pin; // PIN the requests carry (default: the registration's, else "")

    // listen
    int count = -1; // stop after this many registrations
    int durationSeconds = 0; // 0: until interrupted
    bool inventory = false; // one row per unit once listening ends

    // control
    Protocol::ControlParams control;

    // settings write: the keys of the file's JSON object, written over the
    // unit's current settings (read first when the object lacks any key)
    QJsonObject settings;
    QString settingsFile;

    // settings write to many units: each unit's own settings
    QString mapFile;
    IdentityMap identities;

    // firmware and settings write: staged roll-outs
    Rollout::Settings rollout;
    bool dryRun = false;

    // mac
    QByteArray mac; // six bytes

    // firmware
    bool force = false; // flash also when the versions match or the unit's is newer

    // The retransmission schedule of every request: the door phones' own
    // (main() lets tests shorten it).
    RetransmissionSchedule schedule;

    bool needsUnits() const { return command != Command::Listen && command != Command::Images; }
};

// The outcome of parsing: options, a help text to print (exit 0), or an
// error message (exit 2).
struct CliParse
{
    enum class Outcome { Run, Help, Error };
    Outcome outcome = Outcome::Error;
    CliOptions options;
    QString text; // help text or error message
};

CliParse parseCliArguments(const QStringList &arguments);

// "listen", "version", "control", "settings read", "settings write", "mac", "firmware",
// "images".
QString commandName(CliOptions::Command command);
