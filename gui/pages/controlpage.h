#pragma once

// The control page ("Управление"): switches the unit's call line, speaker
// and microphone and its three relays (for a time, on, off); the answer
// carries the unit's status flags.

#include "commandpage.h"

#include <functional>

class QComboBox;
class QSpinBox;

class ControlPage : public CommandPage
{
    Q_OBJECT

public:
    // `page` holds the page's widgets, found by their object names;
    // `rateIndex` gives the audio link's rate index, which the request carries.
    ControlPage(QWidget *page, const Context &context, std::function<int()> rateIndex,
                QObject *parent);

    void execute() override;
    // What the outcome of the control command does to the page.
    void handleAnswer(qint32 error, const QByteArray &datagram);

signals:
    // The status bytes of an accepted answer.
    void statusReported(quint8 outputs, quint8 inputs);

private:
    struct Relay
    {
        QComboBox *mode;
        QSpinBox *seconds;
    };

    QComboBox *call;
    QComboBox *speaker;
    QComboBox *microphone;
    Relay relays[3];
    std::function<int()> rateIndex;
};
