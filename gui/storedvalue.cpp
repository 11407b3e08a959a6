#include "storedvalue.h"

#include "addresscheck.h"

#include <limits>

namespace {

bool isPlainDecimal(const QString &text)
{
    const int start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Refuses "" and a lone "-". Ten digits are enough for any int, as in "-2147483648", and
    // cannot overflow the later 64-bit conversion; leading zeros count towards the ten.
    if (text.size() == start || text.size() - start > 10)
        return false;
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

std::optional<int> StoredValue::integer(const QVariant &value, int minimum, int maximum)
{
    qlonglong number = 0;
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        if (value.userType() == QMetaType::ULongLong
            && value.toULongLong() > qulonglong(std::numeric_limits<int>::max()))
            return std::nullopt;
        number = value.toLongLong();
        break;
    case QMetaType::QString: {
        const QString text = value.toString();
        if (!isPlainDecimal(text))
            return std::nullopt;
        number = text.toLongLong();
        break;
    }
    default:
        return std::nullopt;
    }
    if (number < minimum || number > maximum)
        return std::nullopt;
    return int(number);
}

std::optional<bool> StoredValue::flag(const QVariant &value)
{
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    if (value.userType() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<QString> StoredValue::choice(const QVariant &value, const QStringList &choices)
{
    const std::optional<QString> chosen = text(value);
    if (!chosen || !choices.contains(*chosen))
        return std::nullopt;
    return chosen;
}

std::optional<QString> StoredValue::text(const QVariant &value, int maxLength)
{
    if (value.userType() != QMetaType::QString)
        return std::nullopt;
    const QString string = value.toString();
    if (maxLength >= 0 && string.size() > maxLength)
        return std::nullopt;
    for (const QChar c : string) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return string;
}

std::optional<QString> StoredValue::address(const QVariant &value)
{
    const std::optional<QString> stored = text(value);
    if (!stored || !isAddress(*stored))
        return std::nullopt;
    return stored;
}

bool StoredValue::isAddress(const QString &text)
{
    return Protocol::isAcceptableIPv4(text, true);
}

std::optional<std::pair<int, int>> StoredValue::distinctPair(const QVariant &first,
                                                             const QVariant &second, int minimum,
                                                             int maximum, std::pair<int, int> shown)
{
    const int a = integer(first, minimum, maximum).value_or(shown.first);
    const int b = integer(second, minimum, maximum).value_or(shown.second);
    if (a == b)
        return std::nullopt;
    return std::make_pair(a, b);
}
