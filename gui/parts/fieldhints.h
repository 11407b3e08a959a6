#pragma once

// Tool tips on the fields whose label leaves their meaning open: what each
// listening mode accepts, which sound port is the workstation's and which
// the door phone's, and the unit of the relays' "включить временно" value.

namespace Ui {
class MainWindow;
}

namespace FieldHints {

void apply(const Ui::MainWindow &form);

} // namespace FieldHints
