#pragma once

// Helpers of the audio tests and the audio benchmark: WAV files built field by
// field, the reader's format message, the frequency of a tone and the window's
// audio thread.

#include "audiostream.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class MainWindow;
class QTemporaryDir;
class QWidget;
class SampleReceiver;

namespace TestSupport {

// The fields of a 44-byte WAV header; the sizes, the byte rate and the block
// alignment follow from them and the samples.
struct WavFields
{
    QByteArray riff = "RIFF";
    QByteArray wave = "WAVE";
    QByteArray fmt = "fmt ";
    quint16 format = 1; // PCM
    quint16 channels = 1;
    quint32 rate = 8000;
    quint16 bits = 8;
    bool bigEndian = false; // the numbers are little-endian unless set
};

// The header written field by field, then the samples.
QByteArray wavFile(const WavFields &fields, const QByteArray &samples);
// A mono PCM file of this rate and sample size.
QByteArray wavFile(quint32 rate, const QByteArray &samples, quint16 bits = 8);

// The reader's message for a file whose format differs from what the rate
// `wanted` needs.
QString wavFormatMessage(int channels, int bits, quint32 rate, qint64 wanted);

// Writes `bytes` to the file `name` in `dir` and returns its path; the test
// program aborts when the file cannot be written.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes);

// Frequency of a tone around the 8-bit centre 128 from its zero crossings. A
// crossing counts once the level has gone `threshold` steps past the centre,
// so noise does not count; 0 with fewer than `minimumCrossings` crossings.
double toneFrequency(const QByteArray &samples, int rate, int threshold = 10,
                     int minimumCrossings = 3);

// The NAME=VALUE fields of the last line of the simulator that starts with
// `prefix` (e.g. "# audio-check "), by name; empty when there is none.
QMap<QString, QString> simFields(const QStringList &lines, const QString &prefix);

// The task ID of this process's thread with that name, empty when none.
QString threadNamed(const QByteArray &name);

// Every block a stream hands to its reader (its queryRead), from whatever
// thread reads it: the sound cards read in a thread of their own, where a
// signal spy would not be safe.
class StreamReads : public QObject
{
public:
    explicit StreamReads(AudioStream *stream);
    int count() const;
    void clear();
    // The blocks' bytes one after another.
    QByteArray samples() const;
    // Everything so far, and forgets it.
    QByteArray take();

private:
    mutable QMutex lock;
    int reads = 0;
    QByteArray collected;
};

#ifdef DORMIKON_TEST_WIDGETS
// Makes the pages (tabs, stacks) that hold `widget` current.
void reveal(QWidget *widget);

// The window's audio thread, null when none runs.
SampleReceiver *audioThread(MainWindow *window);
#endif

} // namespace TestSupport
