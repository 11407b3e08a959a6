#pragma once

// What an open connection listens with: the local ports and the listening
// filter of its mode. A plain value.

#include <QString>

struct Listening
{
    enum class Mode { AnyDoorPhone, OneAddress, OneId };

    Mode mode = Mode::AnyDoorPhone;
    QString address; // the one address, in that mode
    quint16 port = 0; // its command port
    int id = -1; // the one ID, in that mode
    quint16 commandPort = 0; // the workstation's
    quint16 soundPort = 0;
};
