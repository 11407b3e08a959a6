#include "sounddevices.h"

namespace {

QList<QAudioDeviceInfo> serverDevices(QAudio::Mode mode)
{
    QList<QAudioDeviceInfo> devices;
    for (const QAudioDeviceInfo &device : QAudioDeviceInfo::availableDevices(mode)) {
        // Without a server the plugin lists one device without a name.
        if (device.realm() == SoundDevices::serverRealm() && !device.deviceName().isEmpty())
            devices << device;
    }
    return devices;
}

// The default device when it is the server's, else none.
QAudioDeviceInfo serverDefault(const QAudioDeviceInfo &device)
{
    return device.realm() == SoundDevices::serverRealm() && !device.deviceName().isEmpty()
            ? device
            : QAudioDeviceInfo();
}

} // namespace

QString SoundDevices::serverRealm()
{
    // The sound server's plugin registers as the multimedia layer's default.
    return QStringLiteral("default");
}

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
    fresh.defaultOutput = serverDefault(QAudioDeviceInfo::defaultOutputDevice());
    fresh.defaultInput = serverDefault(QAudioDeviceInfo::defaultInputDevice());
    done = false;
    worker = std::thread([this] {
        fresh.outputs = serverDevices(QAudio::AudioOutput);
        fresh.inputs = serverDevices(QAudio::AudioInput);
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
}

const SoundDevices::Listing &SoundDevices::listing()
{
    if (worker.joinable()) {
        worker.join();
        current = fresh;
    }
    return current;
}

bool SoundDevices::hasSoundServer()
{
    return listing().server;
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
