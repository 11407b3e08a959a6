/*
 * Hides the differences between Qt 5 and Qt 6 multimedia behind one set of functions, with the
 * implementation chosen at compile time. Under Qt 6 an object also watches the devices: the media
 * signals and a timer both lead to compare(), which emits changed() when its snapshot of names
 * differs from the last one. Playing differs too: Qt 5's sink pulls from the source itself, while
 * under Qt 6 a timer copies the sound across.
 */
#include "audiodevices.h"

#include <QTimer>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QMediaDevices>
#endif

namespace {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr int pollMs = 500;
constexpr int feedMs = 10; // as Qt 5's low-latency period
#endif

} // namespace

AudioDevices::AudioDevices(QObject *parent)
    : QObject(parent)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    auto *media = new QMediaDevices(this);
    connect(media, &QMediaDevices::audioOutputsChanged, this, &AudioDevices::compare);
    connect(media, &QMediaDevices::audioInputsChanged, this, &AudioDevices::compare);
    poll = new QTimer(this);
    poll->setInterval(pollMs);
    connect(poll, &QTimer::timeout, this, &AudioDevices::compare);
    poll->start();
    // Takes the first snapshot, which emits nothing; later comparisons are made against it.
    compare();
#endif
}

void AudioDevices::compare()
{
    // What the lists show and what follows the defaults, in one list.
    QStringList now = names(available(Direction::Output));
    // The empty strings keep the lists apart. Without them, outputs A, B with input C would look
    // the same as output A with inputs B, C.
    now << QString() << names(available(Direction::Input)) << QString()
        << name(defaultDevice(Direction::Output)) << name(defaultDevice(Direction::Input));
    if (now == seen)
        return;
    // The separators make every snapshot non-empty, even with no device at all, so an empty `seen`
    // can only mean the first comparison.
    const bool first = seen.isEmpty();
    seen = now;
    if (!first)
        emit changed();
}

QStringList AudioDevices::names(const QList<AudioDevice> &devices)
{
    QStringList list;
    for (const AudioDevice &device : devices)
        list << name(device);
    return list;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

QList<AudioDevice> AudioDevices::available(Direction direction)
{
    return direction == Direction::Output ? QMediaDevices::audioOutputs()
                                          : QMediaDevices::audioInputs();
}

AudioDevice AudioDevices::defaultDevice(Direction direction)
{
    return direction == Direction::Output ? QMediaDevices::defaultAudioOutput()
                                          : QMediaDevices::defaultAudioInput();
}

QString AudioDevices::name(const AudioDevice &device)
{
    return QString::fromUtf8(device.id());
}

void AudioDevices::setSinkBuffer(AudioSink *sink, int bytes)
{
    // At 8000 Hz a buffer of 40 ms is 320 bytes; this asks for 426, and three quarters of that is
    // about 320 again.
    sink->setBufferSize(bytes * 4 / 3);
}

void AudioDevices::startSink(AudioSink *sink, QIODevice *source)
{
    // Push mode: the sink returns a device to write into. Without one there is nothing to feed,
    // and no timer is made.
    QIODevice *input = sink->start();
    if (!input)
        return;
    // Holds plain pointers, so `source` must live for as long as the sink runs. An AudioStream
    // answers each read in full, which fills the free room completely; a source that gives less
    // has only what it gave written.
    const auto feed = [sink, source, input] {
        const qint64 room = sink->bytesFree();
        if (room <= 0)
            return;
        QByteArray block(int(room), Qt::Uninitialized);
        const qint64 got = source->read(block.data(), room);
        if (got > 0)
            input->write(block.constData(), got);
    };
    // The sink deletes its input device when it stops, and the timer with it.
    auto *timer = new QTimer(input);
    // The default coarse timer may drift from its interval, and late ticks would eat into a buffer
    // only a few ticks long.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(feedMs);
    // With `input` as the context, the connection ends when the sink deletes that device, and the
    // lambda runs in its thread.
    QObject::connect(timer, &QTimer::timeout, input, feed);
    timer->start();
    // Fills the buffer at once; otherwise the sink would have nothing to play until the first
    // tick, 10 ms later.
    feed();
}

int AudioDevices::periodBytes(const AudioSink *)
{
    return 0;
}

int AudioDevices::periodBytes(const AudioSource *)
{
    return 0;
}

QAudioFormat AudioDevices::unsigned8BitMono(int sampleRate)
{
    QAudioFormat format;
    format.setChannelCount(1);
    format.setSampleRate(sampleRate);
    format.setSampleFormat(QAudioFormat::UInt8);
    return format;
}

bool AudioDevices::isUnsigned8BitMono(const QAudioFormat &format)
{
    // The sample rate is not compared, so a format of any rate passes.
    return format.channelCount() == 1 && format.sampleFormat() == QAudioFormat::UInt8;
}

#else

namespace {

// The sound server's plugin registers as the multimedia layer's default;
// without a server it lists one device without a name.
bool isServers(const QAudioDeviceInfo &device)
{
    return device.realm() == QLatin1String("default") && !device.deviceName().isEmpty();
}

} // namespace

QList<AudioDevice> AudioDevices::available(Direction direction)
{
    QList<AudioDevice> devices;
    const QAudio::Mode mode =
            direction == Direction::Output ? QAudio::AudioOutput : QAudio::AudioInput;
    for (const QAudioDeviceInfo &device : QAudioDeviceInfo::availableDevices(mode)) {
        if (isServers(device))
            devices << device;
    }
    return devices;
}

AudioDevice AudioDevices::defaultDevice(Direction direction)
{
    const QAudioDeviceInfo device = direction == Direction::Output
            ? QAudioDeviceInfo::defaultOutputDevice()
            : QAudioDeviceInfo::defaultInputDevice();
    // A default that is not the server's becomes a null device, so callers see that there is none
    // instead of opening another plugin's device.
    return isServers(device) ? device : QAudioDeviceInfo();
}

QString AudioDevices::name(const AudioDevice &device)
{
    return device.deviceName();
}

void AudioDevices::setSinkBuffer(AudioSink *sink, int bytes)
{
    sink->setCategory(QStringLiteral("game"));
    // Has to come before the sink starts, as a buffer size set on a running stream has no effect
    // on it.
    sink->setBufferSize(bytes);
}

void AudioDevices::startSink(AudioSink *sink, QIODevice *source)
{
    // Pull mode: the sink reads from `source` whenever it needs sound, so no timer is needed here.
    sink->start(source);
}

int AudioDevices::periodBytes(const AudioSink *sink)
{
    return sink->periodSize();
}

int AudioDevices::periodBytes(const AudioSource *source)
{
    return source->periodSize();
}

QAudioFormat AudioDevices::unsigned8BitMono(int sampleRate)
{
    QAudioFormat format;
    format.setChannelCount(1);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setSampleRate(sampleRate);
    format.setSampleSize(8);
    format.setSampleType(QAudioFormat::UnSignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    return format;
}

bool AudioDevices::isUnsigned8BitMono(const QAudioFormat &format)
{
    // Byte order is left out because a sample is a single byte, and the rate because any rate is
    // accepted.
    return format.channelCount() == 1 && format.codec() == QLatin1String("audio/pcm")
            && format.sampleSize() == 8 && format.sampleType() == QAudioFormat::UnSignedInt;
}

#endif
