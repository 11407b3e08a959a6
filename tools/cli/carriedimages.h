#pragma once

// The firmware images this build of dormikon-cli carries: one slot per pair
// of hardware types, each carried or not, with its version.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace CarriedImages {

struct Slot
{
    QString file; // its resource name, e.g. "dormikon_1_2.bin"
    QList<int> types; // the hardware types it is for
    bool carried = false; // present, of the right size
    QString version; // "MAJOR.MINOR" when carried
    int size = 0; // bytes it must have
};

QList<Slot> list();
// Whether the build carries any image at all.
bool any();
// {"dormikon_1_2.bin": "2.7", ...} of the carried images.
QJsonObject versions();
QJsonObject toJson(const Slot &slot);

} // namespace CarriedImages
