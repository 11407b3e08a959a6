#pragma once

// The configurator's only window: builds the form, creates one object per
// part of it (connection panel, event log, registration panel, command bar,
// the command pages and the sound page), wires them together, and keeps the
// window's own geometry and layout in the settings store.

#include "audiodevices.h"
#include "audiostream.h"

#include <QList>
#include <QMainWindow>

class CommandBar;
class DrawWidget;
class ConnectionPanel;
class EventLog;
class QThread;
class RegistrationPanel;
class SoundPage;
class UnitsTable;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    ConnectionPanel *connectionPanel() const { return connection; }
    EventLog *eventLog() const { return log; }
    RegistrationPanel *registrationPanel() const { return registration; }
    CommandBar *commandBar() const { return bar; }
    SoundPage *soundPage() const { return sound; }
    UnitsTable *unitsTable() const { return units; }

    // The worker threads of the open connection: the command server, then
    // the audio thread; empty while closed.
    QList<QThread *> threads() const;
    // The audio side, for tests and tools.
    AudioStream &inputAudioStream() const;
    AudioStream &outputAudioStream() const;
    DrawWidget *inputDisplay() const;
    DrawWidget *outputDisplay() const;
    AudioSource *soundInput() const;
    AudioSink *soundOutput() const;

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void scrollWorkBand();
    void fitIntoScreen();
    void saveWindowSettings();

    Ui::MainWindow *ui = nullptr;
    EventLog *log = nullptr;
    RegistrationPanel *registration = nullptr;
    CommandBar *bar = nullptr;
    SoundPage *sound = nullptr;
    ConnectionPanel *connection = nullptr;
    UnitsTable *units = nullptr;
    bool restoredGeometry = false;
    bool shownOnce = false;
};
