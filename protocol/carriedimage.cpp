/*
 * Maps a hardware type to a firmware resource and its exact size, then reads and checks that
 * resource and takes the version from its final bytes. forType() opens no file, so a missing or
 * damaged image shows only in load(). carriedImageVersion() chains these steps and turns a failure
 * of either into a question mark.
 */
#include "carriedimage.h"

#include "commands.h"

#include <QCoreApplication>
#include <QFile>

namespace Protocol {

CarriedImage CarriedImage::forType(quint8 hardwareType)
{
    CarriedImage image;
    switch (hardwareType) {
    case 1:
    case 2:
        image.resourcePath = QStringLiteral(":/firmware/dormikon_1_2.bin");
        image.imageSize = 32768;
        break;
    case 3:
    case 4:
        image.resourcePath = QStringLiteral(":/firmware/dormikon_3_4.bin");
        image.imageSize = 65536;
        break;
    case 5:
    case 6:
        image.resourcePath = QStringLiteral(":/firmware/dormikon_5_6.bin");
        image.imageSize = 65536;
        break;
    case 7:
        image.resourcePath = QStringLiteral(":/firmware/dormikon_7.bin");
        image.imageSize = 65536;
        break;
    // An unlisted type keeps imageSize at 0, which is what known() tests.
    default:
        break;
    }
    return image;
}

int CarriedImage::chunkCount() const
{
    // Gives 128 for the 32768-byte image and 256 for a 65536-byte one, the most that a one-byte
    // chunk number can address.
    return imageSize / ChunkSize;
}

CommandResult<QByteArray> CarriedImage::load() const
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return CommandFailure::image(
                QCoreApplication::translate("Protocol", "Ошибка открытия файла: \"%1\".")
                        .arg(file.errorString()));
    const QByteArray image = file.readAll();
    // A size of 0 is refused too, so a returned image has its version bytes and a whole number of
    // chunks.
    if (image.size() != imageSize || imageSize == 0)
        return CommandFailure::image(
                QCoreApplication::translate("Protocol", "Неверный размер файла."));
    return image;
}

quint8 CarriedImage::major(const QByteArray &image)
{
    return image.size() >= 2 ? quint8(image.at(image.size() - 2)) : 0;
}

quint8 CarriedImage::minor(const QByteArray &image)
{
    return image.isEmpty() ? 0 : quint8(image.at(image.size() - 1));
}

QString CarriedImage::versionText(const QByteArray &image)
{
    return QStringLiteral("%1.%2").arg(major(image)).arg(minor(image));
}

QString carriedImageVersion(quint8 hardwareType)
{
    const CarriedImage carried = CarriedImage::forType(hardwareType);
    if (!carried.known())
        return QStringLiteral("?");
    const CommandResult<QByteArray> image = carried.load();
    return image ? CarriedImage::versionText(image.value()) : QStringLiteral("?");
}

} // namespace Protocol
