#pragma once

// The outcome of one unit's command, for its result line and the summary.

#include "commandfailure.h"
#include "exitcode.h"

#include <QJsonObject>
#include <QString>

#include <optional>

struct UnitResult
{
    QString unit; // "HOST:PORT" or "id:N"
    QString command; // "version", "settings read", ...
    std::optional<Protocol::CommandFailure> failure; // none: success
    QJsonObject fields; // what the command found out
    QString human; // the result line for people, without the unit
    bool mayBeInBootloader = false;
    // Why the unit was left alone (excluded, after a failed first stage, a
    // dry run, nothing to do); empty when the command ran.
    QString skipped;

    bool ok() const { return !failure.has_value(); }
    bool isSkipped() const { return !failure && !skipped.isEmpty(); }
    ExitCode code() const { return failure ? exitCodeFor(*failure) : ExitCode::Success; }
    // {"event": "result", "unit", "command", "ok", "code", the fields, for a
    // skipped unit "skipped": true and "reason", and for
    // a failure "kind", "message", "transportCode" or "resultCode", "chunk"}.
    QJsonObject toJson() const;
};
