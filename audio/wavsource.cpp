#include "wavsource.h"

#include "g711.h"
#include "pcmconversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int minimumSize = 44; // RIFF header, 16-byte fmt chunk, data chunk header
constexpr int riffHeaderSize = 12;
constexpr int chunkHeaderSize = 8;
constexpr int pcmFormatSize = 16;
constexpr int extensibleFormatSize = 40;
constexpr quint16 formatPcm = 1;
constexpr quint16 formatExtensible = 0xFFFE;
// The sub-format of WAVE_FORMAT_EXTENSIBLE that says PCM, after its leading
// 16-bit format code.
constexpr char pcmSubFormatTail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
// At most this many samples are loaded (about 23 minutes at 48000 Hz); a longer
// file plays its first part in a loop.
constexpr qint64 maxSamples = 64 * 1024 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("WavSource", text);
}

quint16 fieldU16(const char *bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes + offset);
}

quint32 fieldU32(const char *bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes + offset);
}

bool fail(WavSource &source, const QString &error)
{
    source.error = error;
    source.ok = false;
    return false;
}

// Where the chunks of the file lie. Sizes are read little-endian also under
// "RIFX", as every other field.
struct Chunks
{
    QByteArray format; // body of the first "fmt " chunk, as far as the file holds it
    qint64 formatSize = -1; // its declared size; -1: no such chunk
    qint64 dataOffset = -1; // -1: no data chunk
    qint64 dataSize = 0; // within the file
};

Chunks findChunks(QFile &file)
{
    Chunks chunks;
    const qint64 fileSize = file.size();
    qint64 position = riffHeaderSize;
    while (position + chunkHeaderSize <= fileSize
           && (chunks.formatSize < 0 || chunks.dataOffset < 0)) {
        if (!file.seek(position))
            break;
        const QByteArray header = file.read(chunkHeaderSize);
        if (header.size() < chunkHeaderSize)
            break;
        const qint64 size = fieldU32(header.constData(), 4);
        const qint64 body = position + chunkHeaderSize;
        const QByteArray id = header.left(4);
        if (id == "fmt " && chunks.formatSize < 0) {
            chunks.formatSize = size;
            chunks.format = file.read(qMin<qint64>(size, extensibleFormatSize));
        } else if (id == "data" && chunks.dataOffset < 0) {
            // A data chunk that claims more than the file holds (a recording
            // cut short, a writer that never filled in the size) ends with it.
            chunks.dataOffset = body;
            chunks.dataSize = qMin(size, fileSize - body);
        }
        // Chunks are padded to an even size.
        position = body + size + (size & 1);
    }
    return chunks;
}

bool isPcmFormat(const QByteArray &format, qint64 declaredSize)
{
    const quint16 code = fieldU16(format.constData(), 0);
    if (code == formatPcm)
        return true;
    if (code != formatExtensible || declaredSize < extensibleFormatSize
        || format.size() < extensibleFormatSize)
        return false;
    const char *subFormat = format.constData() + 24;
    return fieldU16(subFormat, 0) == formatPcm
            && std::memcmp(subFormat + 2, pcmSubFormatTail, sizeof pcmSubFormatTail - 1) == 0;
}

// Opens only a regular file, and without waiting: a FIFO or a device named
// as the file would otherwise block the open (or the reads) for good.
bool openRegularFile(QFile &file, QString *error)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = tr("Это не обычный файл.");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }
    return true;
}

// What the header says; the samples are not read.
struct Inspection
{
    Chunks chunks;
    PcmLayout layout;
    quint32 target = 0; // rate index the samples are to have
};

bool inspect(WavSource &source, QFile &file, int *rateIndexOut, Inspection *out)
{
    source.ok = false;
    source.position = 0;
    source.error.clear();
    source.samples.clear();

    if (!file.exists()) {
        // Opening a missing file gives the file layer's text for it.
        file.open(QIODevice::ReadOnly);
        return fail(source, file.errorString());
    }
    QString openError;
    if (!openRegularFile(file, &openError))
        return fail(source, openError);

    const QByteArray start = file.read(minimumSize);
    if (start.size() < minimumSize)
        return fail(source, tr("Файл поврежден."));
    const char *h = start.constData();
    const bool riff = std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RIFX", 4) == 0;
    if (!riff || std::memcmp(h + 8, "WAVE", 4) != 0)
        return fail(source, tr("Неверный фомат файла."));

    // Chunks other than the format and the sample data (LIST, fact, cue, ...)
    // are stepped over.
    const Chunks chunks = findChunks(file);
    if (chunks.formatSize < pcmFormatSize)
        return fail(source, tr("Неверный фомат файла."));
    if (chunks.format.size() < pcmFormatSize)
        return fail(source, tr("Файл поврежден."));

    // The fields are little-endian even under "RIFX", so a big-endian file
    // fails here.
    const char *f = chunks.format.constData();
    if (!isPcmFormat(chunks.format, chunks.formatSize))
        return fail(source, tr("Неверный фомат файла. Требуется формат PCM."));

    PcmLayout layout;
    const quint16 channels = fieldU16(f, 2);
    const quint32 rate = fieldU32(f, 4);
    const quint16 bits = fieldU16(f, 14);
    layout.channels = channels;
    layout.containerBits = bits;
    layout.rate = rate > quint32(INT_MAX) ? 0 : int(rate);
    // A file of one of the link's rates moves the link to it; any other rate
    // is converted to the rate asked for.
    quint32 target = source.rateIndex;
    if (rateIndexOut) {
        *rateIndexOut = rateIndexOf(rate) >= 0 ? rateIndexOf(rate) : int(source.rateIndex);
        target = quint32(*rateIndexOut);
    }
    if (!isConvertible(layout)) {
        return fail(source,
                    tr("Некорректный фомат файла.\n\nТекущий файл:\n\tканалов %1,\n\tточность "
                       "звучания %2 бит,\n\tчастота дискретизации %3 Гц.\nТребуется:\n\tканалов "
                       "1,\n\tточность звучания 8 бит,\n\tчастота дискретизации %4 Гц.")
                            .arg(channels)
                            .arg(bits)
                            .arg(rate)
                            .arg(sampleRate(source.rateIndex)));
    }
    source.rateIndex = target;
    // No sample data at all is a damaged file, not one of silence.
    if (chunks.dataOffset < 0 || chunks.dataSize <= 0)
        return fail(source, tr("Файл поврежден."));
    out->chunks = chunks;
    out->layout = layout;
    out->target = target;
    return true;
}

} // namespace

bool checkWav(WavSource &source, const QString &fileName, int *rateIndexOut)
{
    QFile file(fileName);
    Inspection inspection;
    source.ok = inspect(source, file, rateIndexOut, &inspection);
    return source.ok;
}

bool loadWav(WavSource &source, const QString &fileName, int *rateIndexOut)
{
    QFile file(fileName);
    Inspection inspection;
    if (!inspect(source, file, rateIndexOut, &inspection))
        return false;
    const Chunks &chunks = inspection.chunks;
    const PcmLayout &layout = inspection.layout;

    const qint64 wantedRate = sampleRate(inspection.target);
    if (layout.channels == 1 && layout.containerBits == 8 && layout.rate == wantedRate) {
        // Already the link's format: the bytes as they are. Read in blocks up
        // to the cap, so nothing larger than the data or the cap is allocated.
        const qint64 size = qMin(chunks.dataSize, maxSamples);
        file.seek(chunks.dataOffset);
        source.samples.reserve(int(size));
        char block[16384];
        while (source.samples.size() < size) {
            const qint64 got =
                    file.read(block, qMin<qint64>(sizeof block, size - source.samples.size()));
            if (got <= 0)
                break;
            source.samples.append(block, int(got));
        }
    } else if (!convertPcm(file, chunks.dataOffset, chunks.dataSize, layout, int(wantedRate),
                           maxSamples, &source.samples)) {
        source.samples.clear();
        return fail(source, tr("Файл поврежден."));
    }
    if (source.samples.isEmpty())
        return fail(source, tr("Файл поврежден."));
    source.ok = true;
    return true;
}

QByteArray nextChunk(WavSource &source)
{
    if (!source.ok)
        return QByteArray();
    const int count = source.samples.size();
    if (count == 0)
        return QByteArray();
    const int n = int(samplesPerPacket(source.rateIndex));
    if (source.position < 0 || source.position >= count)
        source.position = 0;

    if (source.position + n <= count) {
        const QByteArray chunk = source.samples.mid(source.position, n);
        source.position += n;
        return chunk;
    }
    // Wrap round to the start; a file shorter than one chunk is repeated as
    // often as it takes, so every chunk holds n samples taken cyclically.
    QByteArray chunk(n, Qt::Uninitialized);
    const char *samples = source.samples.constData();
    int filled = 0;
    int position = source.position;
    while (filled < n) {
        const int take = qMin(n - filled, count - position);
        std::memcpy(chunk.data() + filled, samples + position, size_t(take));
        filled += take;
        position += take;
        if (position == count)
            position = 0;
    }
    source.position = position;
    return chunk;
}
