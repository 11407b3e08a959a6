/*
 * Gives the sound cards' format for a row of the rate table.
 */
#include "deviceformat.h"

#include "audiodevices.h"
#include "g711.h"

QAudioFormat audioFormat(quint32 rateIndex)
{
    return AudioDevices::unsigned8BitMono(int(sampleRate(rateIndex)));
}
