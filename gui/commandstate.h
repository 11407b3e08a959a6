#pragma once

// The window's command state: no connection, connected and ready for a
// command, or a command running (then only "Отменить" works).

#include <QMetaType>

enum class CommandState : int { NoConnection = 0, Ready = 1, Busy = 2 };

Q_DECLARE_METATYPE(CommandState)
