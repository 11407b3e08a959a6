#include "unitsline.h"

#include "packet.h"
#include "tooltext.h"

#include <QStringList>

namespace UnitsLine {

bool parse(const QString &line, UnitName *name, QString *error)
{
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        *error = ToolText::pick("no unit on the line", "в строке нет домофона");
        return false;
    }
    if (!UnitName::parse(words.takeFirst(), name, error))
        return false;
    while (!words.isEmpty()) {
        const QString option = words.takeFirst();
        if (words.isEmpty()) {
            *error = ToolText::pick("'%1' needs a value", "'%1' без значения").arg(option);
            return false;
        }
        const QString value = words.takeFirst();
        if (option == QLatin1String("--id")) {
            bool ok = false;
            const int id = value.toInt(&ok, 10);
            if (!ok || id < 0 || id > 65534) {
                *error = ToolText::pick("--id: expected a number in 0..65534, not '%1'",
                                        "--id: нужно число 0..65534, а не '%1'")
                                 .arg(value);
                return false;
            }
            name->requestId = quint16(id);
        } else if (option == QLatin1String("--pin")) {
            if (!Protocol::isValidPin(value)) {
                *error = ToolText::pick("--pin: up to 4 ASCII characters",
                                        "--pin: до 4 символов ASCII");
                return false;
            }
            name->requestPin = value;
        } else {
            *error = ToolText::pick("'%1': a unit's line takes only --id and --pin",
                                    "'%1': в строке домофона допустимы только --id и --pin")
                             .arg(option);
            return false;
        }
    }
    return true;
}

} // namespace UnitsLine
