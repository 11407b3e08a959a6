#include "audiotestutil.h"

#include "audiostream.h"
#ifdef DORMIKON_TEST_WIDGETS
#include "mainwindow.h"
#endif
#include "samplereceiver.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#ifdef DORMIKON_TEST_WIDGETS
#include <QStackedWidget>
#include <QTabWidget>
#endif
#include <QTemporaryDir>
#include <QThread>

namespace TestSupport {

StreamReads::StreamReads(AudioStream *stream)
{
    connect(
            stream, &AudioStream::queryRead, this,
            [this](const QByteArray &block) {
                QMutexLocker locker(&lock);
                ++reads;
                collected += block;
            },
            Qt::DirectConnection);
}

int StreamReads::count() const
{
    QMutexLocker locker(&lock);
    return reads;
}

void StreamReads::clear()
{
    QMutexLocker locker(&lock);
    reads = 0;
    collected.clear();
}

QByteArray StreamReads::samples() const
{
    QMutexLocker locker(&lock);
    return QByteArray(collected.constData(), collected.size());
}

QByteArray StreamReads::take()
{
    QMutexLocker locker(&lock);
    QByteArray all(collected.constData(), collected.size());
    collected.clear();
    reads = 0;
    return all;
}

#ifdef DORMIKON_TEST_WIDGETS
void reveal(QWidget *widget)
{
    for (QWidget *w = widget; w && w->parentWidget(); w = w->parentWidget()) {
        QWidget *parent = w->parentWidget();
        if (auto *stack = qobject_cast<QStackedWidget *>(parent)) {
            stack->setCurrentWidget(w);
            if (auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget()))
                tabs->setCurrentWidget(w);
        }
    }
}
#endif

QByteArray wavFile(const WavFields &fields, const QByteArray &samples)
{
    QByteArray bytes;
    auto number = [&](quint32 value, int size) {
        for (int i = 0; i < size; ++i) {
            // Byte i of a four-byte number is taken at shift 0, 8, 16, 24, or at 24, 16, 8, 0 when
            // big-endian.
            const int shift = 8 * (fields.bigEndian ? size - 1 - i : i);
            bytes.append(char((value >> shift) & 0xff));
        }
    };
    bytes.append(fields.riff.left(4));
    // Counts what follows this field: 36 header bytes and the samples, so 100 sample bytes give
    // 136.
    number(quint32(36 + samples.size()), 4);
    bytes.append(fields.wave.left(4));
    bytes.append(fields.fmt.left(4));
    number(16, 4);
    number(fields.format, 2);
    number(fields.channels, 2);
    number(fields.rate, 4);
    number(fields.rate * fields.channels * fields.bits / 8, 4);
    number(quint32(fields.channels) * fields.bits / 8, 2);
    number(fields.bits, 2);
    bytes.append("data", 4);
    number(quint32(samples.size()), 4);
    return bytes + samples;
}

QByteArray wavFile(quint32 rate, const QByteArray &samples, quint16 bits)
{
    WavFields fields;
    fields.rate = rate;
    fields.bits = bits;
    return wavFile(fields, samples);
}

QString wavFormatMessage(int channels, int bits, quint32 rate, qint64 wanted)
{
    return QStringLiteral("Некорректный фомат файла.\n\nТекущий файл:\n\tканалов %1,\n\tточность "
                          "звучания %2 бит,\n\tчастота дискретизации %3 Гц.\nТребуется:\n\tканалов "
                          "1,\n\tточность звучания 8 бит,\n\tчастота дискретизации %4 Гц.")
            .arg(channels)
            .arg(bits)
            .arg(rate)
            .arg(wanted);
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

double toneFrequency(const QByteArray &samples, int rate, int threshold, int minimumCrossings)
{
    int crossings = 0;
    int side = 0;
    int first = -1;
    int last = -1;
    for (int i = 0; i < samples.size(); ++i) {
        const int level = int(quint8(samples.at(i))) - 128;
        // Levels within the threshold belong to neither side and leave the last side standing, so
        // a slow passage through the centre counts once.
        const int now = level > threshold ? 1 : level < -threshold ? -1 : 0;
        if (now == 0 || now == side)
            continue;
        // The first side reached is only the starting point, not a crossing.
        if (side != 0) {
            ++crossings;
            if (first < 0)
                first = i;
            last = i;
        }
        side = now;
    }
    if (crossings < minimumCrossings || last <= first)
        return 0.0;
    // n crossings span n - 1 half periods. At rate 8000, five crossings over 16 samples give 4 / 2
    // * 8000 / 16 = 1000 Hz.
    return double(crossings - 1) / 2.0 * rate / double(last - first);
}

QMap<QString, QString> simFields(const QStringList &lines, const QString &prefix)
{
    QMap<QString, QString> fields;
    for (const QString &line : lines) {
        if (!line.startsWith(prefix))
            continue;
        // A later matching line replaces the earlier one completely, so fields of two lines never
        // mix.
        fields.clear();
        const QStringList words =
                line.mid(prefix.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words)
            fields.insert(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1));
    }
    return fields;
}

QString threadNamed(const QByteArray &name)
{
    const QStringList tasks =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tid;
    }
    return QString();
}

#ifdef DORMIKON_TEST_WIDGETS
SampleReceiver *audioThread(MainWindow *window)
{
    for (QThread *thread : window->threads()) {
        if (auto *receiver = qobject_cast<SampleReceiver *>(thread))
            return receiver;
    }
    return nullptr;
}
#endif

} // namespace TestSupport
