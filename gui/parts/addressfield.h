#pragma once

// The address fields' check: a field whose text is no acceptable IPv4 address
// turns red, an accepted one white.

class QLineEdit;

namespace AddressField {

// `anyAddress` accepts every address; otherwise the first and the last octet
// must lie in 1..254. True when the text is accepted.
bool check(QLineEdit *edit, bool anyAddress);

} // namespace AddressField
