#include "commandpage.h"

#include "commandchannel.h"
#include "commandfailure.h"
#include "packet.h"
#include "parts/commandbar.h"
#include "parts/connectionpanel.h"
#include "parts/eventlog.h"
#include "windowhelpers.h"

#include <QDateTime>

namespace {

// The command server refuses these destinations without sending anything.
bool usableDestination(const QString &host, quint16 port)
{
    return host.trimmed() != QLatin1String("?") && port != 0;
}

} // namespace

CommandPage::CommandPage(const Context &context, QObject *parent)
    : QObject(parent)
    , parts(context)
{ }

bool CommandPage::checkRegistered()
{
    // In the one-address and ID modes the command goes out in any case.
    if (!parts.connection->missingRegistration())
        return true;
    showError(QStringLiteral("Домофон не зарегистрирован."));
    return false;
}

void CommandPage::begin()
{
    parts.bar->setState(CommandState::Busy);
}

void CommandPage::finish()
{
    parts.bar->setState(CommandState::Ready);
}

quint16 CommandPage::deviceId() const
{
    return quint16(parts.bar->deviceId());
}

quint32 CommandPage::pin() const
{
    return parts.bar->pin();
}

qint64 CommandPage::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void CommandPage::send(const QByteArray &request, AnswerHandler handler)
{
    CommandChannel *channel = parts.connection->channel();
    const QString host = parts.connection->unitAddress();
    const quint16 port = parts.connection->unitPort();
    if (!channel) {
        // No command server to hand it to: the command ends at once.
        handler(Protocol::CommandBadDestination, QByteArray());
        return;
    }
    // An outcome that arrives after its connection closed belongs to nobody.
    ConnectionPanel *connection = parts.connection;
    channel->execute(host, port, request, this,
                     [connection, channel, handler = std::move(handler)](qint32 error,
                                                                         const QByteArray &answer) {
                         if (connection->channel() == channel)
                             handler(error, answer);
                     });
    // A request refused for its destination never went out.
    if (usableDestination(host, port))
        parts.log->traceHex(true, request);
}

UnitAddress CommandPage::unitAddress() const
{
    return {parts.connection->unitAddress(), parts.connection->unitPort(), deviceId(), pin()};
}

CommandChannel *CommandPage::channel() const
{
    return parts.connection->channel();
}

void CommandPage::traceSent(const UnitAddress &unit, const QByteArray &request)
{
    if (usableDestination(unit.host, unit.port))
        parts.log->traceHex(true, request);
}

void CommandPage::traceAnswer(qint32 error, const QByteArray &datagram)
{
    // Only an answer that arrived is traced; a time-out or cancel has none,
    // and its failure line says what happened.
    if (error == Protocol::CommandOk)
        parts.log->traceHex(false, datagram);
}

void CommandPage::reportOutcome(StatusTexts::Outcome outcome)
{
    parts.bar->reportOutcome(outcome);
}

void CommandPage::reportFailure(const Protocol::CommandFailure &failure)
{
    reportOutcome(StatusTexts::outcomeOf(failure));
    if (failure.traced())
        parts.log->traceText(failure.message());
    showError(failure.message());
}

void CommandPage::showError(const QString &text)
{
    ::showError(parts.window, text);
}
