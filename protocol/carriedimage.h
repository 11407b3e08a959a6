#pragma once

// The firmware images that the program carries, one per pair of hardware
// types, as resources ":/firmware/...". An image carries its version in its
// last two bytes (major, then minor).

#include "commandresult.h"

#include <QByteArray>
#include <QString>

namespace Protocol {

class CarriedImage
{
public:
    // The image for a hardware type; for a type without one, known() is false.
    static CarriedImage forType(quint8 hardwareType);

    bool known() const { return imageSize > 0; }
    QString path() const { return resourcePath; }
    int expectedSize() const { return imageSize; }
    int chunkCount() const; // 256-byte chunks

    // Reads the image whole. Failures: "Ошибка открытия файла: \"%1\"." with
    // the file's error text, "Неверный размер файла." for another size.
    CommandResult<QByteArray> load() const;

    static quint8 major(const QByteArray &image);
    static quint8 minor(const QByteArray &image);
    // "%1.%2" of the image's version.
    static QString versionText(const QByteArray &image);

private:
    QString resourcePath;
    int imageSize = 0;
};

// The version text of the image carried for a hardware type; "?" for a type
// without one and for an image that cannot be read or has the wrong size.
QString carriedImageVersion(quint8 hardwareType);

} // namespace Protocol
