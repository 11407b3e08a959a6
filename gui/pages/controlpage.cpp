#include "controlpage.h"

#include "controlcommand.h"
#include "windowhelpers.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

namespace {

// Adds the ";"-separated items, each with its index as item data, and selects
// the first.
void fillIndexed(QComboBox *combo, const QString &items)
{
    // Empty parts are kept so that a blank text would still take its place and not shift the
    // indexes after it.
    const QStringList parts = items.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (int i = 0; i < parts.size(); ++i)
        combo->addItem(parts.at(i), i);
    combo->setCurrentIndex(0);
}

} // namespace

ControlPage::ControlPage(QWidget *page, const Context &context, std::function<int()> rateIndex,
                         QObject *parent)
    : CommandPage(context, parent)
    , call(namedChild<QComboBox>(page, "cbControl_Call"))
    , speaker(namedChild<QComboBox>(page, "cbControl_Speaker"))
    , microphone(namedChild<QComboBox>(page, "cbControl_Microphone"))
    , relays {{namedChild<QComboBox>(page, "cbControl_Relay1"),
               namedChild<QSpinBox>(page, "sbControl_Relay1_Value")},
              {namedChild<QComboBox>(page, "cbControl_Relay2"),
               namedChild<QSpinBox>(page, "sbControl_Relay2_Value")},
              {namedChild<QComboBox>(page, "cbControl_Relay3"),
               namedChild<QSpinBox>(page, "sbControl_Relay3_Value")}}
    , rateIndex(std::move(rateIndex))
{
    setTabChain(
            namedChildren(page,
                          {"cbControl_Call", "cbControl_Call_Clear", "cbControl_Speaker",
                           "cbControl_Speaker_Clear", "cbControl_Microphone",
                           "cbControl_Microphone_Clear", "cbControl_Relay1",
                           "sbControl_Relay1_Value", "cbControl_Relay1_Clear", "cbControl_Relay2",
                           "sbControl_Relay2_Value", "cbControl_Relay2_Clear", "cbControl_Relay3",
                           "sbControl_Relay3_Value", "cbControl_Relay3_Clear", "btnControlCLear"}));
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
            {namedChild<QPushButton>(page, "cbControl_Call_Clear"), call},
            {namedChild<QPushButton>(page, "cbControl_Speaker_Clear"), speaker},
            {namedChild<QPushButton>(page, "cbControl_Microphone_Clear"), microphone}};
    for (const auto &row : switchRows)
        connect(row.first, &QPushButton::clicked, this,
                [clearSwitch, combo = row.second] { clearSwitch(combo); });
    QPushButton *relayClears[] = {namedChild<QPushButton>(page, "cbControl_Relay1_Clear"),
                                  namedChild<QPushButton>(page, "cbControl_Relay2_Clear"),
                                  namedChild<QPushButton>(page, "cbControl_Relay3_Clear")};
    for (int i = 0; i < 3; ++i)
        connect(relayClears[i], &QPushButton::clicked, this,
                [clearRelay, relay = relays[i]] { clearRelay(relay); });
    connect(namedChild<QPushButton>(page, "btnControlCLear"), &QPushButton::clicked, this, [=] {
        for (QComboBox *combo : {call, speaker, microphone})
            clearSwitch(combo);
        for (const Relay &relay : relays)
            clearRelay(relay);
    });
}

void ControlPage::execute()
{
    // Refused before begin(), so this early return has nothing to finish.
    if (!checkRegistered())
        return;
    begin();

    const auto relayCode = [](const Relay &relay) {
        // The seconds are passed in every mode, even from a disabled box: index 1 with 5 seconds
        // gives relayCode(1, 5), and index 3 passes its seconds too.
        return Protocol::relayCode(relay.mode->currentIndex(), relay.seconds->value());
    };
    Protocol::ControlParams params;
    params.call = Protocol::switchCode(call->currentIndex());
    params.speaker = Protocol::switchCode(speaker->currentIndex());
    params.microphone = Protocol::switchCode(microphone->currentIndex());
    params.relay1 = relayCode(relays[0]);
    params.relay2 = relayCode(relays[1]);
    params.relay3 = relayCode(relays[2]);
    // Asked at the moment of sending, so the request carries the current rate and not the one from
    // when the page was built.
    params.rateIndex = quint8(rateIndex());
    send(Protocol::controlRequest(deviceId(), pin(), params, now()),
         [this](qint32 error, const QByteArray &answer) { handleAnswer(error, answer); });
}

void ControlPage::handleAnswer(qint32 error, const QByteArray &datagram)
{
    traceAnswer(error, datagram);
    const Protocol::CommandResult<Protocol::ControlReport> result =
            Protocol::readControlAnswer(error, datagram);
    // value() is read only past this check; after a failure no status is emitted.
    if (!result) {
        reportFailure(result.failure());
    } else {
        reportSuccess();
        if (result.value().hasStatus) // without the two status bytes nothing changes
            emit statusReported(result.value().status0, result.value().status1);
    }
    finish();
}
