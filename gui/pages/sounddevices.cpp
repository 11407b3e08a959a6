#include "sounddevices.h"

SoundDevices::SoundDevices(QObject *parent)
    : QObject(parent)
{
    refresh();
    auto *watcher = new AudioDevices(this);
    connect(watcher, &AudioDevices::changed, this, &SoundDevices::serverChanged);
}

SoundDevices::~SoundDevices()
{
    if (worker.joinable())
        worker.join();
}

void SoundDevices::refresh()
{
    if (worker.joinable())
        return;
    // The defaults come from the sound server's plugin alone and cost next
    // to nothing; asking here also keeps that plugin's connection to the
    // server in this thread. Listing every device walks all the system's
    // sound interfaces and is what takes the time.
    fresh.defaultOutput = AudioDevices::defaultDevice(AudioDevices::Direction::Output);
    fresh.defaultInput = AudioDevices::defaultDevice(AudioDevices::Direction::Input);
    done = false;
    worker = std::thread([this] {
        fresh.outputs = AudioDevices::available(AudioDevices::Direction::Output);
        fresh.inputs = AudioDevices::available(AudioDevices::Direction::Input);
        fresh.server = !fresh.outputs.isEmpty() || !fresh.inputs.isEmpty()
                || !fresh.defaultOutput.isNull();
        done = true;
        QMetaObject::invokeMethod(this, &SoundDevices::take, Qt::QueuedConnection);
    });
}

void SoundDevices::take()
{
    // Taken already by listing(), or that one's call and a new listing runs.
    if (!worker.joinable() || !done)
        return;
    worker.join();
    current = fresh;
    emit listed();
    if (again) {
        again = false;
        refresh();
    }
}

void SoundDevices::serverChanged()
{
    if (worker.joinable())
        again = true;
    else
        refresh();
}

const SoundDevices::Listing &SoundDevices::listing()
{
    if (worker.joinable()) {
        worker.join();
        current = fresh;
        if (again) {
            // Its signal goes out when it is done.
            again = false;
            refresh();
        }
    }
    return current;
}

bool SoundDevices::hasSoundServer()
{
    return listing().server;
}

AudioDevice SoundDevices::device(AudioDevices::Direction direction, const QString &name)
{
    const Listing &devices = listing();
    const bool output = direction == AudioDevices::Direction::Output;
    for (const AudioDevice &device : output ? devices.outputs : devices.inputs) {
        if (AudioDevices::name(device) == name)
            return device;
    }
    return output ? devices.defaultOutput : devices.defaultInput;
}
