#pragma once

// The operator's choices that a new start of the program brings back: the
// listening mode with its address, port, ID and routing, the local command
// and sound ports, the sound source, both sound devices by name, the rate,
// the WAV file (the event list keeps its order itself). Each is written to the settings
// store as soon as it changes, so a killed program loses nothing; at start a
// stored value that is missing, malformed or out of range leaves the form's
// default, and a sound device that is no longer there leaves the system's
// default device. What the form refuses is never stored and not brought back:
// the listening address only while it is one, the local ports only as a pair
// of two different ones. The values are set on the widgets as the operator would
// set them, so the parts that own the widgets follow as they do for a click.

#include <QObject>
#include <QString>
#include <QVariant>

namespace Ui {
class MainWindow;
}

class RememberedSettings : public QObject
{
    Q_OBJECT

public:
    // Restores what the store holds, then writes every later change. Call
    // once the parts that own the widgets exist.
    RememberedSettings(const Ui::MainWindow &form, QObject *parent);

    // The group of the keys, the window's, beside "geometry" and "state".
    static QString group();

private:
    void restore(const Ui::MainWindow &form);
    void watch(const Ui::MainWindow &form);
    static QVariant load(const char *key);
    static void save(const char *key, const QVariant &value);
    static void remove(const char *key);
};
