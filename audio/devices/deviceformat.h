#pragma once

// The sound-card format of the audio link.

#include <QAudioFormat>
#include <QtGlobal>

// Mono, 8-bit unsigned PCM at the rate of the rate table's row.
QAudioFormat audioFormat(quint32 rateIndex);
