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

    bool ok() const { return !failure.has_value(); }
    ExitCode code() const { return failure ? exitCodeFor(*failure) : ExitCode::Success; }
    // {"event": "result", "unit", "command", "ok", "code", the fields, and for
    // a failure "kind", "message", "transportCode" or "resultCode", "chunk"}.
    QJsonObject toJson() const;
};
