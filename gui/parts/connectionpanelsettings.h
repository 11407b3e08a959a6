#pragma once

// The connection panel's choices that a new start of the program brings
// back: the listening mode with its address, port, ID and routing, and the
// local command and sound ports. Each is written to the settings store as
// soon as it changes, so a killed program loses nothing; at start a stored
// value that is missing, malformed or out of range leaves the form's
// default. What the panel refuses is never stored and not brought back: the
// listening address only while it is one, the local ports only as a pair of
// two different ones. The values are set on the widgets as the operator
// would set them, so the panel follows as it does for a click.

#include "connectionpanel.h"

#include <QObject>

class ConnectionPanelSettings : public QObject
{
    Q_OBJECT

public:
    // Restores what the store holds, then writes every later change.
    ConnectionPanelSettings(const ConnectionPanel::Widgets &widgets, QObject *parent);

private:
    void restore(const ConnectionPanel::Widgets &widgets);
    void watch(const ConnectionPanel::Widgets &widgets);
};
