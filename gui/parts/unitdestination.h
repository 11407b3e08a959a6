#pragma once

// Where commands go: the address and port that the window currently holds for
// the door phone (the registered unit, or the one address listened to).

#include <QString>

class UnitDestination
{
public:
    virtual ~UnitDestination() = default;
    virtual QString unitAddress() const = 0;
    // 0 while the port is the placeholder "?".
    virtual quint16 unitPort() const = 0;
};
