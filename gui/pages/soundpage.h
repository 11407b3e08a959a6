#pragma once

// The sound page ("Источники звука") and the audio link of an open
// connection: which rate, source (sound card or WAV file) and output device
// the link uses, the unit's sound port, the volume sliders and the two
// waveform displays. The page owns both audio streams and the sound-card
// thread for the life of the window; startLink() and stopLink() create and
// end the audio thread and the sound cards of one connection. Without a
// sound server a link runs without sound cards, and the page and the status
// bar say so.

#include "audiodevices.h"
#include "audiostream.h"
#include "parts/audiolink.h"
#include "waveformfeed.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class DrawWidget;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QWidget;
class SampleReceiver;
class SoundCards;
class QTabWidget;
class SoundDevices;

class SoundPage : public QObject, public AudioLink
{
    Q_OBJECT

public:
    // The page's controls, and the output volume slider of the connection
    // group.
    struct Widgets
    {
        QTabWidget *tabs = nullptr;
        QSpinBox *unitSoundPort = nullptr;
        QComboBox *rate = nullptr;
        QRadioButton *deviceSource = nullptr;
        QRadioButton *fileSource = nullptr;
        QComboBox *inputDevices = nullptr;
        QSlider *inputVolume = nullptr;
        QLineEdit *fileName = nullptr;
        QPushButton *openButton = nullptr;
        QComboBox *outputDevices = nullptr;
        QSlider *outputVolume = nullptr;
        QFrame *inputFrame = nullptr;
        QCheckBox *inputShow = nullptr;
        QSpinBox *inputFrequency = nullptr;
        QToolButton *inputOk = nullptr;
        QFrame *outputFrame = nullptr;
        QCheckBox *outputShow = nullptr;
        QSpinBox *outputFrequency = nullptr;
        QToolButton *outputOk = nullptr;
    };

    // `window` parents the sound cards and the dialogs.
    // The link must have been stopped before the page goes: its thread
    // reads the streams.
    // The device lists show what `devices` lists. The page brings back the
    // choices of the last run.
    SoundPage(const Widgets &widgets, QWidget *window, SoundDevices *devices, QObject *parent);

    // The page's controls in their reading order.
    QList<QWidget *> tabChain() const { return chain; }
    // The output volume, which stands in the connection group.
    QWidget *outputVolumeControl() const;

    // The rate index of the link (cbFreq).
    int rateIndex() const;
    // The unit's sound port (sbServicePort).
    void setUnitSoundPort(int port);

    // Makes the sound cards and starts the audio thread on `localSoundPort`,
    // sending to `unitAddress` until the unit registers; the cards run while
    // the unit's sound flows.
    void startLink(quint16 localSoundPort, const QString &unitAddress) override;
    // Ends the audio thread (joined before this returns) and frees the sound
    // cards. Nothing is posted to the thread.
    void stopLink() override;

    SampleReceiver *receiver() const { return audioThread; }
    AudioStream &inputStream() { return toUnit; }
    AudioStream &outputStream() { return fromUnit; }
    DrawWidget *inputDisplay() const { return drawInput; }
    DrawWidget *outputDisplay() const { return drawOutput; }
    // The sound cards of the open link; they live in the sound-card thread.
    AudioSource *soundInput() const;
    AudioSink *soundOutput() const;
    SoundCards *soundCards() const { return cards; }
    // False when no sound server answered the last listing of the devices:
    // a link then runs without sound cards.
    bool hasSoundServer() const;

public slots:
    // The registered unit's address, ID, PIN, sound port and codec for the
    // audio thread.
    void setParams(const QString &DevAddr, const quint16 &DevNumber, const uint &DevPassword,
                   const quint16 &DevSndPort, const quint8 &codec);

signals:
    // "OK" of a display: clear it for a new frequency.
    void clearInput(int value);
    void clearOutput(int value);
    // A sound card's device went away during a link, which goes on with the
    // default device; `text` says so, for the event list.
    void soundDeviceLost(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setRunning(bool running);
    // Starts the sound cards when the unit's sound starts flowing and stops
    // them when it has stopped.
    void followSound(bool flowing);
    // Where the lists follow the server (Qt 6): a link whose device is no
    // longer listed goes on with the default one, and says so.
    void followDevices();
    void showStatistics();
    void showSoundServer();
    void feedDisplays();
    void updateFeeds();
    void openWav();
    void checkTypedWav();
    void recheckWav(int rateIndex);
    // What the sound page shows under the output display, set only when it changed.
    void setStatisticsText(const QString &text);

    QWidget *window;
    SoundDevices *devices;
    QSpinBox *unitSoundPort;
    QComboBox *rate;
    QRadioButton *deviceSource;
    QRadioButton *fileSource;
    QComboBox *inputDevices;
    QSlider *inputVolume;
    QLineEdit *fileName;
    QPushButton *openButton;
    QComboBox *outputDevices;
    QSlider *outputVolume;
    DrawWidget *drawInput = nullptr;
    DrawWidget *drawOutput = nullptr;
    QCheckBox *inputShow;
    QCheckBox *outputShow;
    QList<QWidget *> chain;
    AudioStream toUnit;
    AudioStream fromUnit;
    WaveformFeed inputFeed;
    WaveformFeed outputFeed;
    QTimer feedTimer; // hands the feeds to the displays at their own pace
    SoundCards *cards = nullptr;
    bool cardsOpen = false;
    SampleReceiver *audioThread = nullptr;
    QLabel *statistics = nullptr;
    QWidget *statisticsHolder = nullptr;
    QPointer<QLabel> serverNote; // in the status bar: no sound server
    QTimer statisticsTimer;
    QString bufferNote; // what the sound server chose instead of the buffers asked for
    QString deviceNote; // which devices went away during the link
    QString outputInUse; // the devices the link's cards were made on
    QString inputInUse;
    QString scheduling; // what the link's thread got, said once per link
    PlayoutStatistics shownCounts; // the counts the statistics line shows
    bool shownOnce = false;
    QString acceptedFile; // the last file name that passed the checks
    quint64 linkNumber = 0; // the link that the audio thread's signals belong to
    bool soundFlowing = false;
};
