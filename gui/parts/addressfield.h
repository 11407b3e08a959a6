#pragma once

// The address fields' check: a field whose text is no acceptable IPv4 address
// turns red (with black text, legible whatever the palette), an accepted one
// shows the palette's own field colours.

#include <QString>

class QLineEdit;

namespace AddressField {

// `anyAddress` accepts every address; otherwise the first and the last octet
// must lie in 1..254. True when the text is accepted.
bool check(QLineEdit *edit, bool anyAddress);

// Marks a field's value as accepted or rejected, as check() does.
void mark(QLineEdit *edit, bool accepted);

// The style sheets of the two marks.
QString acceptedStyle();
QString rejectedStyle();

} // namespace AddressField
