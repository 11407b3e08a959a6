/*
 * Turns buffer lengths in milliseconds into bytes for the sound cards and, once a card runs,
 * compares the size granted with the size asked for. Outputs and inputs share the arithmetic and
 * the wording of the note.
 */
#include "devicebuffers.h"

#include "g711.h"

#include <QCoreApplication>

namespace {

int bufferBytes(quint32 rateIndex, int ms)
{
    // Multiplies before dividing to keep the precision: 8000 * 40 / 1000 gives 320 bytes.
    return int(sampleRate(rateIndex) * ms / 1000); // one byte per sample
}

QString note(const char *device, int granted, quint32 rateIndex, int ms)
{
    // With 320 bytes wanted, 160 to 640 pass without a note. A size of zero or less gives none
    // either.
    const int wanted = bufferBytes(rateIndex, ms);
    // Within a factor of two is what was asked for; servers round to periods.
    if (granted <= 0 || (granted <= 2 * wanted && 2 * granted >= wanted))
        return QString();
    // The granted bytes are turned back into milliseconds: 960 bytes at 8000 Hz read as 120 ms.
    return QCoreApplication::translate("DeviceBuffers",
                                       "Звуковой сервер выделил %1 буфер %2 мс вместо %3 мс.")
            .arg(QCoreApplication::translate("DeviceBuffers", device))
            .arg(qint64(granted) * 1000 / sampleRate(rateIndex))
            .arg(ms);
}

} // namespace

void prepareOutput(AudioSink *output, quint32 rateIndex)
{
    AudioDevices::setSinkBuffer(output, bufferBytes(rateIndex, deviceBufferMs));
}

void prepareInput(AudioSource *input, quint32 rateIndex)
{
    input->setBufferSize(bufferBytes(rateIndex, inputBufferMs));
}

QString outputBufferNote(const AudioSink *output, quint32 rateIndex)
{
    return note(QT_TRANSLATE_NOOP("DeviceBuffers", "выходу"), int(output->bufferSize()), rateIndex,
                deviceBufferMs);
}

QString inputBufferNote(const AudioSource *input, quint32 rateIndex)
{
    return note(QT_TRANSLATE_NOOP("DeviceBuffers", "входу"), int(input->bufferSize()), rateIndex,
                inputBufferMs);
}
