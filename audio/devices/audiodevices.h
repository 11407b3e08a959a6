#pragma once

// The sound devices and the sound-card streams of the multimedia layer,
// which Qt 5 and Qt 6 name and shape differently: the only place in audio/
// that asks which one the program is built with. Elsewhere a device is an
// AudioDevice, the card that plays is an AudioSink and the one that records
// an AudioSource; both streams offer start(QIODevice *), stop(), state(),
// error(), volume(), setVolume(), bufferSize() and setBufferSize().
//
// A device is known by its name, the sound server's own ("dormikon_null"):
// the device lists show it and the settings keep it, under both versions.
//
// An AudioDevices object reports when the sound server's devices change.
// Qt 5's multimedia cannot tell, so under Qt 5 it never does and the lists
// are read anew only when asked. Qt 6 keeps its lists up to date while the
// program runs; Qt 6.4 does not say when, so they are also compared twice a
// second.

#include <QAudioFormat>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
using AudioDevice = QAudioDevice;
using AudioSink = QAudioSink;
using AudioSource = QAudioSource;
#else
#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QAudioOutput>
using AudioDevice = QAudioDeviceInfo;
using AudioSink = QAudioOutput;
using AudioSource = QAudioInput;
#endif

class QTimer;

class AudioDevices : public QObject
{
    Q_OBJECT

public:
    enum class Direction { Output, Input };

    // True under Qt 6: changes are reported while the program runs.
    static constexpr bool followsChanges = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0);

    // Watches the server's devices (under Qt 6).
    explicit AudioDevices(QObject *parent = nullptr);

    // The sound server's devices the multimedia layer offers now; Qt 5
    // takes tens of milliseconds to list, so call it off the window's thread
    // there. Qt 5's other plugin lists the sound library's own plugins (rate
    // converters, channel mixers), which are no devices a technician would
    // choose; Qt 6 lists the server's devices alone.
    static QList<AudioDevice> available(Direction direction);
    // The server's default device; a null device when no server answers.
    static AudioDevice defaultDevice(Direction direction);
    static QString name(const AudioDevice &device);
    static QStringList names(const QList<AudioDevice> &devices);

    // Asks for an output buffer of about `bytes` with the server's
    // low-latency period (Qt 5's "game" category; Qt 6 asks for a third
    // more, as the server grants it about three quarters of what it asks).
    static void setSinkBuffer(AudioSink *sink, int bytes);
    // Starts `sink` playing what it reads from `source`, in the calling
    // thread. Qt 5 reads `source` itself in the server's 10 ms low-latency
    // periods. Qt 6.4 would read whole 20 ms periods only once that much is
    // free, which a buffer of 40 ms cannot keep filled, so there the sink is
    // written instead: every 10 ms with what the server has room for.
    static void startSink(AudioSink *sink, QIODevice *source);

    // The period the stream moves its sound in, in bytes; 0 where the
    // multimedia layer does not tell (Qt 6).
    static int periodBytes(const AudioSink *sink);
    static int periodBytes(const AudioSource *source);

    // Mono 8-bit unsigned PCM at `sampleRate`, and whether `format` is such.
    static QAudioFormat unsigned8BitMono(int sampleRate);
    static bool isUnsigned8BitMono(const QAudioFormat &format);

signals:
    // The server's outputs or inputs (or its defaults) have changed.
    void changed();

private:
    void compare();

    QTimer *poll = nullptr;
    QStringList seen;
};
