#pragma once

// Helpers shared by the test programs.

#include "retransmissionschedule.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace TestSupport {

// A UDP port, free a moment ago on the any-address and on 127.0.0.1 (bound,
// then released), below the kernel's ephemeral range. Ports handed out
// within one process never repeat.
quint16 freeUdpPort();

// The retransmission schedule with every wait a twentieth of the door
// phones' (25 ms doubling to 800 ms, 1.6 s in all), for tests that wait for a
// time-out whose length is not what they check.
inline RetransmissionSchedule shortSchedule()
{
    return RetransmissionSchedule::shortened(20);
}

// True when CI=true is set: facilities that tests need must then exist.
bool runningInCi();

// Closes every message box that appears while it lives and records it.
// Question boxes take the queued answers in order; with none queued the box
// gets Ok, else No, else its escape/default button.
class MessageBoxRecorder : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // The button that Enter presses; NoButton when the box has none of
        // its own (Enter then presses the focused one, the first).
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    explicit MessageBoxRecorder(QObject *parent = nullptr);

    void queueAnswer(QMessageBox::StandardButton answer) { answers.append(answer); }
    QList<Box> boxes() const { return recorded; }
    QStringList texts() const;
    int count() const { return recorded.size(); }
    void clear() { recorded.clear(); }

private:
    void poll();

    QTimer timer;
    QList<Box> recorded;
    QList<QMessageBox::StandardButton> answers;
};

} // namespace TestSupport
