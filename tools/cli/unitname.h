#pragma once

// How the operator names a unit: by address and port, or by its ID (the unit
// is then found by its registration).

#include <QString>

#include <optional>

struct UnitName
{
    enum class Kind { Address, Id };
    Kind kind = Kind::Address;
    QString host; // dotted IPv4 address
    quint16 port = 0;
    quint16 id = 0; // for Kind::Id
    // The ID and PIN that requests to this unit carry, when its line in a
    // units file gives them (over --id and --pin).
    std::optional<quint16> requestId;
    std::optional<QString> requestPin;

    // "HOST:PORT" (an IPv4 address, port 1..65535) or "id:N" (0..65534);
    // false with a message for anything else.
    static bool parse(const QString &text, UnitName *name, QString *error);
    // "HOST:PORT" or "id:N".
    QString text() const;
};
