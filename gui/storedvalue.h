#pragma once

// Reading back what the settings store holds. The native store returns
// numbers and flags as the strings it wrote, and an edited or damaged store
// may hold anything at all; each reader gives a value only when it is
// well-formed and in range, so that the caller keeps its default otherwise.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>

class StoredValue
{
public:
    // A whole decimal number in minimum..maximum, stored as a number or as
    // its plain decimal text (an optional minus sign and digits only).
    static std::optional<int> integer(const QVariant &value, int minimum, int maximum);
    // true or false, stored as a flag or as the text "true" or "false".
    static std::optional<bool> flag(const QVariant &value);
    // Exactly one of `choices`.
    static std::optional<QString> choice(const QVariant &value, const QStringList &choices);
    // A text of at most `maxLength` characters (no limit when negative)
    // without control characters; never a list or raw bytes.
    static std::optional<QString> text(const QVariant &value, int maxLength = -1);
    // An IPv4 address as the address fields take it (any address, exactly
    // its dotted form): the check a stored address passes and the one a
    // typed address passes before it is stored.
    static std::optional<QString> address(const QVariant &value);
    static bool isAddress(const QString &text);
    // Two numbers in minimum..maximum that must differ (a command port and a
    // sound port). Each is the stored one or, missing or out of range, the
    // one of `shown`; the pair when the two differ, nothing when they are
    // equal: the form refuses equal ones, so neither is brought back.
    static std::optional<std::pair<int, int>> distinctPair(const QVariant &first,
                                                           const QVariant &second, int minimum,
                                                           int maximum, std::pair<int, int> shown);
};
