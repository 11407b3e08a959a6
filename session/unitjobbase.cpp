/*
 * Gives the jobs their cancel and their common ending: an ARP flush, then the end of the restart
 * state, then the job's own continuation.
 */
#include "unitjobbase.h"

#include "arpflush.h"
#include "commandchannel.h"

#include <QPointer>

UnitJobBase::UnitJobBase(CommandChannel *channel, const UnitAddress &unit, QObject *parent)
    : QObject(parent)
    , channel(channel)
    , target(unit)
{ }

void UnitJobBase::cancel()
{
    // Stays set, so a job between two steps still sees it at the next one.
    cancelled = true;
    if (channel)
        channel->cancel();
}

void UnitJobBase::flushAndLeaveRestart(const QString &host, const UnitAddress &restarted,
                                       std::function<void()> then)
{
    // The channel may go with its connection while arp runs.
    const QPointer<CommandChannel> through(channel);
    ArpFlush *flush = ArpFlush::start(host, this);
    connect(flush, &ArpFlush::finished, this, [through, restarted, then = std::move(then)] {
        if (through)
            through->setUnitRestart(restarted.host, restarted.port, false);
        // Runs even when the channel is gone, or the job would not finish.
        then();
    });
}
