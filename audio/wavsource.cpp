// PLACEHOLDER: to be replaced by the real implementation.
#include "wavsource.h"

bool loadWav(WavSource &source, const QString &, int *)
{
    source.ok = false;
    return false;
}

QByteArray nextChunk(WavSource &)
{
    return QByteArray();
}
