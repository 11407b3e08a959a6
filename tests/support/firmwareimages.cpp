#include "firmwareimages.h"

#include <QtGlobal>

// Outside any namespace: the resource macros declare global functions.
static void initGood()
{
    Q_INIT_RESOURCE(firmware_test);
}

static void initWrongSize()
{
    Q_INIT_RESOURCE(firmware_wrongsize);
}

static void cleanupBoth()
{
    Q_CLEANUP_RESOURCE(firmware_test);
    Q_CLEANUP_RESOURCE(firmware_wrongsize);
}

namespace TestSupport {

void useImages(ImageSet set)
{
    cleanupBoth();
    if (set == ImageSet::Good)
        initGood();
    else if (set == ImageSet::WrongSize)
        initWrongSize();
}

} // namespace TestSupport
