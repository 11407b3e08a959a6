#pragma once

// The sound devices the multimedia layer offers, listed in a thread of its
// own (the system takes tens of milliseconds per direction to list them):
// once when the window is made and again whenever asked, when the operator
// opens a device list and, where the multimedia layer reports them (Qt 6),
// whenever the sound server's devices change. Connecting takes its devices
// from the last listing instead of asking the system again.

#include "audiodevices.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <thread>

class SoundDevices : public QObject
{
    Q_OBJECT

public:
    struct Listing
    {
        QList<AudioDevice> outputs;
        QList<AudioDevice> inputs;
        AudioDevice defaultOutput;
        AudioDevice defaultInput;
        bool server = false; // the sound server answered
    };

    // Starts the first listing.
    explicit SoundDevices(QObject *parent = nullptr);
    // Waits for a listing that runs.
    ~SoundDevices() override;

    // Starts listing anew, unless a listing runs.
    void refresh();
    bool isListing() const { return worker.joinable(); }
    // The last listing; waits for the one that runs.
    const Listing &listing();
    // Whether the sound server answered the last listing; without it the
    // lists are empty.
    bool hasSoundServer();
    // The device of `direction` named exactly `name`, else the default one.
    AudioDevice device(AudioDevices::Direction direction, const QString &name);

signals:
    // A listing has finished.
    void listed();

private:
    void take();
    // The server's devices changed: lists anew, after the listing that runs.
    void serverChanged();

    std::thread worker;
    std::atomic<bool> done {false};
    bool again = false; // the server's devices changed while a listing ran
    Listing current;
    Listing fresh;
};
