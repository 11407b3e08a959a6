#pragma once

// One line of a --units file: a unit (HOST:PORT or id:N), optionally with
// the ID and PIN that its requests carry: "10.0.0.5:5757 --id 12 --pin 1234".

#include "unitname.h"

#include <QString>

namespace UnitsLine {

// False with a message (without the file and line) for a malformed line.
bool parse(const QString &line, UnitName *name, QString *error);

} // namespace UnitsLine
