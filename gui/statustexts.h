#pragma once

// The texts of the window's status bar, from plain values: whether and how
// the program listens, the registered unit and how long ago it registered,
// the running command and its outcome, and the registrations that the
// listening filter dropped.

#include "listening.h"

#include <QByteArray>
#include <QString>

namespace Protocol {
class CommandFailure;
}

class StatusTexts
{
public:
    // How a command ended, in a word.
    enum class Outcome { Done, Refused, NoAnswer, Cancelled, Failed, NotSent };

    static QString notListening();
    static QString listening(const Listening &value);

    static QString noUnit();
    // The unit and how long ago it last registered.
    static QString unit(const QString &address, quint16 port, const QString &id, qint64 msAgo);
    // "5 с", "2 мин 05 с", "1 ч 02 мин".
    static QString duration(qint64 ms);

    // `command` is the page's name; `msLeft` the time until the server gives up.
    static QString running(const QString &command, int transmission, bool waitExtended,
                           qint64 msLeft);
    // A command of several requests between two of them.
    static QString inProgress(const QString &command);
    // A command of several requests that waits for the unit's restart, for
    // at most `msLeft` more.
    static QString waitingForRestart(const QString &command, qint64 msLeft);
    static QString finished(const QString &command, Outcome outcome);
    static QString outcomeWord(Outcome outcome);
    // What the command server's outcome (error code and answer) means.
    static Outcome outcomeOf(qint32 error, const QByteArray &answer);
    // What a failed command's failure means.
    static Outcome outcomeOf(const Protocol::CommandFailure &failure);

    // Registrations dropped by the listening filter, with the last one's
    // source and ID.
    static QString filtered(quint64 count, const QString &host, quint16 port, quint16 id);
    static QString filteredHint(Listening::Mode mode);
};
