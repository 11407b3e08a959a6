#pragma once

// The bytes of one fuzz input read front to back: small fields, datagrams
// with a 16-bit length in front and the rest. Reads past the end give zeros
// and empty arrays, so every input is a valid script.

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property that must hold for every input; a violation ends the run as a
// crash, so the fuzzer keeps the input that shows it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size);

    bool atEnd() const { return position >= bytes.size(); }
    int remaining() const { return bytes.size() - position; }

    quint8 takeU8();
    quint16 takeU16(); // little-endian
    quint32 takeU32(); // little-endian
    // Up to count bytes (fewer at the end).
    QByteArray take(int count);
    // A 16-bit little-endian length, then that many bytes (fewer at the end).
    QByteArray takeDatagram();
    QByteArray takeRest();

private:
    QByteArray bytes;
    int position = 0;
};
