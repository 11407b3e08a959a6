#include "controlpage.h"

#include "controlcommand.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include "ui_mainwindow.h"

namespace {

// Adds the ";"-separated items, each with its index as item data, and selects
// the first.
void fillIndexed(QComboBox *combo, const QString &items)
{
    const QStringList parts = items.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (int i = 0; i < parts.size(); ++i)
        combo->addItem(parts.at(i), i);
    combo->setCurrentIndex(0);
}

} // namespace

ControlPage::ControlPage(const Ui::MainWindow &form, const Context &context,
                         std::function<int()> rateIndex, QObject *parent)
    : CommandPage(context, parent)
    , call(form.cbControl_Call)
    , speaker(form.cbControl_Speaker)
    , microphone(form.cbControl_Microphone)
    , relays {{form.cbControl_Relay1, form.sbControl_Relay1_Value},
              {form.cbControl_Relay2, form.sbControl_Relay2_Value},
              {form.cbControl_Relay3, form.sbControl_Relay3_Value}}
    , rateIndex(std::move(rateIndex))
{
    for (QComboBox *combo : {call, speaker, microphone})
        fillIndexed(combo, tr("ничего не делать;включить;выключить"));
    const QString secondsHint =
            tr("Время, на которое реле включается при «включить временно», в секундах "
               "(1–253).");
    for (const Relay &relay : relays) {
        relay.seconds->setToolTip(secondsHint);
        // The seconds count only for "включить временно".
        connect(relay.mode, qOverload<int>(&QComboBox::currentIndexChanged), relay.seconds,
                [seconds = relay.seconds](int index) { seconds->setEnabled(index == 1); });
        fillIndexed(relay.mode,
                    tr("ничего не делать;включить временно;включить постоянно;выключить"));
    }

    // Each row's clear button, and one for all rows.
    const auto clearSwitch = [](QComboBox *combo) { combo->setCurrentIndex(0); };
    const auto clearRelay = [](const Relay &relay) {
        relay.mode->setCurrentIndex(0);
        relay.seconds->setValue(relay.seconds->minimum());
    };
    const QPair<QPushButton *, QComboBox *> switchRows[] = {
            {form.cbControl_Call_Clear, call},
            {form.cbControl_Speaker_Clear, speaker},
            {form.cbControl_Microphone_Clear, microphone}};
    for (const auto &row : switchRows)
        connect(row.first, &QPushButton::clicked, this,
                [clearSwitch, combo = row.second] { clearSwitch(combo); });
    QPushButton *relayClears[] = {form.cbControl_Relay1_Clear, form.cbControl_Relay2_Clear,
                                  form.cbControl_Relay3_Clear};
    for (int i = 0; i < 3; ++i)
        connect(relayClears[i], &QPushButton::clicked, this,
                [clearRelay, relay = relays[i]] { clearRelay(relay); });
    connect(form.btnControlCLear, &QPushButton::clicked, this, [=] {
        for (QComboBox *combo : {call, speaker, microphone})
            clearSwitch(combo);
        for (const Relay &relay : relays)
            clearRelay(relay);
    });
}

void ControlPage::execute()
{
    if (!checkRegistered())
        return;
    begin();

    const auto relayCode = [](const Relay &relay) {
        return Protocol::relayCode(relay.mode->currentIndex(), relay.seconds->value());
    };
    Protocol::ControlParams params;
    params.call = Protocol::switchCode(call->currentIndex());
    params.speaker = Protocol::switchCode(speaker->currentIndex());
    params.microphone = Protocol::switchCode(microphone->currentIndex());
    params.relay1 = relayCode(relays[0]);
    params.relay2 = relayCode(relays[1]);
    params.relay3 = relayCode(relays[2]);
    params.rateIndex = quint8(rateIndex());
    send(Protocol::controlRequest(deviceId(), pin(), params, now()),
         [this](qint32 error, const QByteArray &answer) { handleAnswer(error, answer); });
}

void ControlPage::handleAnswer(qint32 error, const QByteArray &datagram)
{
    traceAnswer(error, datagram);
    const Protocol::CommandResult<Protocol::ControlReport> result =
            Protocol::readControlAnswer(error, datagram);
    if (!result) {
        reportFailure(result.failure());
    } else {
        reportSuccess();
        if (result.value().hasStatus) // without the two status bytes nothing changes
            emit statusReported(result.value().status0, result.value().status1);
    }
    finish();
}
