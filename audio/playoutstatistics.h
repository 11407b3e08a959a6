#pragma once

// What the playout of the unit's sound has met so far, for the window to show.

#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct PlayoutStatistics
{
    quint64 received = 0; // packets taken into the buffer
    quint64 lost = 0; // packets that never came (their place concealed)
    quint64 late = 0; // packets that came after their turn (dropped)
    quint64 duplicated = 0; // second and later copies (dropped)
    quint64 concealed = 0; // packet places filled by concealment
    double concealedMs = 0; // all sound made up, gaps of any length
    double targetMs = 0; // the depth the buffer holds for the jitter it saw
    double jitterMs = 0; // spread of the packets' arrival against their schedule
    double levelMs = 0; // sound buffered now
    double rate = 1.0; // playout speed that holds the depth (1 = nominal)
};

Q_DECLARE_METATYPE(PlayoutStatistics)

// One line for the sound page or the status bar.
QString playoutStatisticsText(const PlayoutStatistics &statistics);
