#pragma once

// The sound page's choices that a new start of the program brings back: the
// sound source, both sound devices by name, the rate and the WAV file. Each
// is written to the settings store as soon as it changes; at start a stored
// value that is missing, malformed or out of range leaves the form's
// default, a sound device that is no longer there leaves the system's
// default device, and a file that no longer reads as a WAV file of the rate
// is not brought back. The values are set on the widgets as the operator
// would set them, so the page follows as it does for a click.

#include "soundpage.h"

#include <QObject>

class SoundPageSettings : public QObject
{
    Q_OBJECT

public:
    // Restores what the store holds, then writes every later change.
    SoundPageSettings(const SoundPage::Widgets &widgets, QObject *parent);

private:
    void restore(const SoundPage::Widgets &widgets);
    void watch(const SoundPage::Widgets &widgets);
};
