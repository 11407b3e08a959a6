/*
 * Turns a byte range of an open file into 8-bit mono samples at the target rate. libsndfile pulls
 * raw bytes through the window callbacks, which confine it to that range and keep the read
 * position in DataWindow. The decoded floats then go block by block along one path: channels
 * averaged, resampled when the rates differ, rounded to bytes and appended until maxSamples is
 * reached. The resampler holds sound back between blocks, so a flush after the input ends
 * completes the output.
 */
#include "pcmconversion.h"

#include <QFile>

#include <cmath>
#include <memory>
#include <sndfile.h>
#include <soxr.h>
#include <vector>

namespace {

constexpr int blockFrames = 4096;

// The data chunk as the whole "file" libsndfile reads, raw.
struct DataWindow
{
    QFile *file;
    qint64 offset;
    qint64 length;
    qint64 position = 0;
};

DataWindow &windowOf(void *user)
{
    return *static_cast<DataWindow *>(user);
}

sf_count_t windowLength(void *user)
{
    return windowOf(user).length;
}

sf_count_t windowSeek(sf_count_t offset, int whence, void *user)
{
    DataWindow &w = windowOf(user);
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += w.position;
    else if (whence == SEEK_END)
        target += w.length;
    // A target outside the range is pulled to its nearest end, so position stays within 0..length
    // and windowRead never works out a negative remainder.
    w.position = qBound<qint64>(0, target, w.length);
    return w.position;
}

sf_count_t windowRead(void *buffer, sf_count_t count, void *user)
{
    DataWindow &w = windowOf(user);
    const qint64 wanted = qMin<qint64>(count, w.length - w.position);
    // The file is repositioned before each read, so it does not matter where its own position was
    // left; 0 tells libsndfile that the data has ended.
    if (wanted <= 0 || !w.file->seek(w.offset + w.position))
        return 0;
    const qint64 got = w.file->read(static_cast<char *>(buffer), wanted);
    if (got <= 0)
        return 0;
    w.position += got;
    return got;
}

sf_count_t windowWrite(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t windowTell(void *user)
{
    return windowOf(user).position;
}

int subtypeOf(int containerBits)
{
    switch (containerBits) {
    case 8:
        return SF_FORMAT_PCM_U8; // 8-bit WAV samples are unsigned
    case 16:
        return SF_FORMAT_PCM_16;
    case 24:
        return SF_FORMAT_PCM_24;
    case 32:
        return SF_FORMAT_PCM_32;
    default:
        return 0;
    }
}

// A level of -1..1 as the nearest 8-bit unsigned sample.
char linkSample(float level)
{
    // 0.5 gives 64 + 128 = 192 and -1 gives 0; a full 1 would give 256, which wraps to 0 as a
    // byte, hence the clamp to 255.
    const long value = std::lrint(double(level) * 128.0) + 128;
    return char(qBound(0L, value, 255L));
}

struct SoundFileCloser
{
    void operator()(SNDFILE *file) const { sf_close(file); }
};

struct ResamplerDeleter
{
    void operator()(soxr *resampler) const { soxr_delete(resampler); }
};

} // namespace

bool isConvertible(const PcmLayout &layout)
{
    // Rates far outside what sound files use would only make the resampler
    // produce or swallow absurd amounts.
    return subtypeOf(layout.containerBits) != 0 && layout.channels >= 1 && layout.channels <= 64
            && layout.rate >= 1000 && layout.rate <= 384000;
}

bool convertPcm(QFile &file, qint64 offset, qint64 length, const PcmLayout &layout, int targetRate,
                qint64 maxSamples, QByteArray *samples)
{
    samples->clear();
    if (!isConvertible(layout))
        return false;
    // Two 24-bit channels make 6-byte frames, so 1003 bytes are cut to 1002, or 167 frames. The
    // check above keeps frameBytes from being 0.
    const qint64 frameBytes = qint64(layout.channels) * layout.containerBits / 8;
    DataWindow window {&file, offset, length - length % frameBytes};
    if (window.length <= 0)
        return true;

    SF_VIRTUAL_IO io = {windowLength, windowSeek, windowRead, windowWrite, windowTell};
    SF_INFO info = {};
    // Raw data has no header, so rate, channels and format must be filled in before opening.
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    info.format = SF_FORMAT_RAW | subtypeOf(layout.containerBits) | SF_ENDIAN_LITTLE;
    // window is declared before input and so outlives it: libsndfile keeps the pointer and hands
    // it to the callbacks.
    const std::unique_ptr<SNDFILE, SoundFileCloser> input(
            sf_open_virtual(&io, SFM_READ, &info, &window));
    if (!input)
        return false;

    std::unique_ptr<soxr, ResamplerDeleter> resampler;
    if (layout.rate != targetRate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        resampler.reset(soxr_create(layout.rate, targetRate, 1, &error, &io, &quality, nullptr));
        if (error || !resampler)
            return false;
    }

    const double ratio = double(targetRate) / layout.rate;
    const qint64 frames = window.length / frameBytes;
    samples->reserve(int(qMin<qint64>(maxSamples, qint64(double(frames) * ratio) + 64)));
    std::vector<float> interleaved(size_t(blockFrames) * size_t(layout.channels));
    std::vector<float> mono(blockFrames);
    // From 44100 to 8000 Hz a block of 4096 frames makes about 743 samples, so there is room for
    // 999; output that does not fit waits in the resampler for a later call.
    std::vector<float> resampled(size_t(double(blockFrames) * ratio) + 256);

    const auto append = [&](const float *levels, size_t count) {
        for (size_t i = 0; i < count && samples->size() < maxSamples; ++i)
            samples->append(linkSample(levels[i]));
        return samples->size() < maxSamples;
    };
    // Hands a block of mono levels on, through the resampler when the rate
    // changes; null input flushes it. False once enough samples are made.
    const auto feed = [&](const float *levels, size_t count) {
        if (!resampler)
            return append(levels, count);
        size_t consumed = 0;
        do {
            size_t taken = 0;
            size_t made = 0;
            if (soxr_process(resampler.get(), levels ? levels + consumed : nullptr,
                             count - consumed, &taken, resampled.data(), resampled.size(), &made))
                return false;
            // The resampler may take less than it was offered, so the rest is offered again from
            // here; a round that neither takes nor makes anything ends the loop instead of
            // spinning.
            consumed += taken;
            if (!append(resampled.data(), made))
                return false;
            // Flushing goes on until the resampler has nothing left.
            if (made == 0 && (taken == 0 || !levels))
                break;
        } while (!levels || consumed < count);
        return true;
    };

    for (;;) {
        const sf_count_t got = sf_readf_float(input.get(), interleaved.data(), blockFrames);
        if (got <= 0)
            break;
        const int channels = layout.channels;
        for (sf_count_t f = 0; f < got; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += interleaved[size_t(f * channels + c)];
            // Averaging keeps the mix within -1..1: levels 0.8 and 0.6 give 0.7, where their sum
            // of 1.4 would clip.
            mono[size_t(f)] = sum / float(channels);
        }
        if (!feed(mono.data(), size_t(got)))
            return true;
    }
    if (resampler)
        feed(nullptr, 0);
    return true;
}
