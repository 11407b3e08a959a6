/*
 * Puts an address field's text through Protocol::isAcceptableIPv4() and returns the verdict, with
 * both colours set explicitly so that a corrected field loses its red.
 */
#include "addressfield.h"

#include "addresscheck.h"

#include <QLineEdit>

namespace AddressField {

bool check(QLineEdit *edit, bool anyAddress)
{
    const bool accepted = Protocol::isAcceptableIPv4(edit->text(), anyAddress);
    edit->setStyleSheet(accepted ? QStringLiteral("QLineEdit{background: white;}")
                                 : QStringLiteral("QLineEdit{background: red;}"));
    return accepted;
}

} // namespace AddressField
