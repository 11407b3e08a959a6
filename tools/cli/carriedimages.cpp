/*
 * Finds which of the 256 possible hardware types have a firmware image slot and describes each
 * slot for text or JSON output. list() rebuilds everything on each call, and any() and versions()
 * both filter its result by the carried flag.
 */
#include "carriedimages.h"

#include "carriedimage.h"

#include <QFileInfo>
#include <QMap>

namespace CarriedImages {

QList<Slot> list()
{
    // Every hardware type that has an image slot, grouped by the slot.
    QMap<QString, Slot> byPath;
    // The counter is an int because a quint8 would wrap from 255 to 0 and never end the loop.
    for (int type = 0; type <= 255; ++type) {
        const Protocol::CarriedImage image = Protocol::CarriedImage::forType(quint8(type));
        if (!image.known())
            continue;
        Slot &slot = byPath[image.path()];
        // The first type of a path loads the image; later types with the same path are just
        // appended to the slot.
        if (slot.types.isEmpty()) {
            slot.file = QFileInfo(image.path()).fileName();
            slot.size = image.expectedSize();
            const Protocol::CommandResult<QByteArray> bytes = image.load();
            slot.carried = bool(bytes);
            if (bytes)
                slot.version = Protocol::CarriedImage::versionText(bytes.value());
        }
        slot.types << type;
    }
    // QMap keeps its keys sorted, so slots come out in path order.
    return byPath.values();
}

bool any()
{
    for (const Slot &slot : list()) {
        if (slot.carried)
            return true;
    }
    return false;
}

QJsonObject versions()
{
    QJsonObject object;
    for (const Slot &slot : list()) {
        if (slot.carried)
            object.insert(slot.file, slot.version);
    }
    return object;
}

QJsonObject toJson(const Slot &slot)
{
    QJsonArray types;
    for (int type : slot.types)
        types.append(type);
    QJsonObject object {{QStringLiteral("event"), QStringLiteral("image")},
                        {QStringLiteral("file"), slot.file},
                        {QStringLiteral("types"), types},
                        {QStringLiteral("carried"), slot.carried},
                        {QStringLiteral("size"), slot.size}};
    if (slot.carried)
        object.insert(QStringLiteral("version"), slot.version);
    return object;
}

} // namespace CarriedImages
