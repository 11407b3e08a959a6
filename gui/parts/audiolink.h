#pragma once

// The audio link of an open connection, as the connection panel drives it:
// started once the command session is up, stopped before it ends.

#include <QString>

class AudioLink
{
public:
    // Starts the link on `localSoundPort`, sending to `unitAddress` until the
    // unit registers.
    virtual void startLink(quint16 localSoundPort, const QString &unitAddress) = 0;
    // Ends the link; nothing of it runs when this returns.
    virtual void stopLink() = 0;

protected:
    ~AudioLink() = default;
};
