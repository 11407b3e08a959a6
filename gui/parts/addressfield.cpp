#include "addressfield.h"

#include "addresscheck.h"

#include <QLineEdit>

namespace AddressField {

bool check(QLineEdit *edit, bool anyAddress)
{
    const bool accepted = Protocol::isAcceptableIPv4(edit->text(), anyAddress);
    mark(edit, accepted);
    return accepted;
}

void mark(QLineEdit *edit, bool accepted)
{
    edit->setStyleSheet(accepted ? acceptedStyle() : rejectedStyle());
}

QString acceptedStyle()
{
    // No colours of its own: a forced white would hide a dark palette's
    // light text.
    return QString();
}

QString rejectedStyle()
{
    // Black reads on pure red better than white does (5.3 : 1 against 4 : 1).
    return QStringLiteral("QLineEdit{background: red; color: black;}");
}

} // namespace AddressField
