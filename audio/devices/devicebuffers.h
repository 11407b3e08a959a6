#pragma once

// The sound-card buffers of the audio link: small enough that a packet spends
// little time in them, large enough for the period the sound server runs at.

#include <QString>
#include <QtGlobal>

#include "audiodevices.h"

// Device buffers aimed for, in milliseconds of sound. The input hands its
// buffer over whole, so it holds one packet: a packet waits for no more.
constexpr int deviceBufferMs = 40;
constexpr int inputBufferMs = 20;

// Asks for deviceBufferMs of output buffer (and the sound server's low-latency
// period through the category "game") and inputBufferMs of input buffer;
// call before start().
void prepareOutput(AudioSink *output, quint32 rateIndex);
void prepareInput(AudioSource *input, quint32 rateIndex);

// After start(): empty when the server granted about what was asked for,
// else a line saying what it chose instead.
QString outputBufferNote(const AudioSink *output, quint32 rateIndex);
QString inputBufferNote(const AudioSource *input, quint32 rateIndex);
