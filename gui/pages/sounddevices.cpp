#include "sounddevices.h"

SoundDevices::SoundDevices(QObject *parent)
    : QObject(parent)
{
    refresh();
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
    fresh.defaultOutput = QAudioDeviceInfo::defaultOutputDevice();
    fresh.defaultInput = QAudioDeviceInfo::defaultInputDevice();
    done = false;
    worker = std::thread([this] {
        fresh.outputs = QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
        fresh.inputs = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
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
}

const SoundDevices::Listing &SoundDevices::listing()
{
    if (worker.joinable()) {
        worker.join();
        current = fresh;
    }
    return current;
}

QAudioDeviceInfo SoundDevices::device(QAudio::Mode mode, const QString &name)
{
    const Listing &devices = listing();
    const bool output = mode == QAudio::AudioOutput;
    for (const QAudioDeviceInfo &device : output ? devices.outputs : devices.inputs) {
        if (device.deviceName() == name)
            return device;
    }
    return output ? devices.defaultOutput : devices.defaultInput;
}
