#pragma once

// Reading back what the settings store holds. The native store returns
// numbers and flags as the strings it wrote, and an edited or damaged store
// may hold anything at all; each reader gives a value only when it is
// well-formed and in range, so that the caller keeps its default otherwise.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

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
};
