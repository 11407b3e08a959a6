#pragma once

// The IPv4 address check of the address fields (listening address, the
// unit's and the server's address, mask, gateway).

#include <QString>

#include <optional>

namespace Protocol {

// The address value (first octet in the high byte) when `text` is exactly
// four dot-separated plain decimal parts 0..255 ("0" or no leading zero),
// with nothing before, between or after them: no white space, no line feed,
// no sign. Unless `anyAddress`, the first and the last octet must also lie
// in 1..254 (no 0.x.x.x, 255.x.x.x, x.x.x.0, x.x.x.255).
std::optional<quint32> parseIPv4(const QString &text, bool anyAddress);

inline bool isAcceptableIPv4(const QString &text, bool anyAddress)
{
    return parseIPv4(text, anyAddress).has_value();
}

} // namespace Protocol
