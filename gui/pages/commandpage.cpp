#include "commandpage.h"

#include "commandchannel.h"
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
    parts.bar->setState(2);
}

void CommandPage::finish()
{
    parts.bar->setState(1);
}

QByteArray CommandPage::requestHeader(quint8 command) const
{
    return Protocol::buildRequestHeader(command, quint16(parts.bar->deviceId()), parts.bar->pin(),
                                        QDateTime::currentMSecsSinceEpoch());
}

void CommandPage::send(const QByteArray &request, AnswerHandler handler, bool traced)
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
    if (traced && usableDestination(host, port))
        parts.log->traceHex(true, request);
}

bool CommandPage::answerAccepted(qint32 error, const QByteArray &datagram, bool traced)
{
    // Only an answer that arrived is traced; a time-out or cancel has none,
    // and its failure line says what happened.
    if (traced && error == Protocol::CommandOk)
        parts.log->traceHex(false, datagram);
    if (!checkTransportError(error))
        return false;
    if (datagram.size() < Protocol::AnswerHeaderSize) {
        // No result code to check.
        showError(tr("Неверный размер пакета ответа."));
        return false;
    }
    return checkResultCode(Protocol::readU8(datagram, Protocol::ResultCodeOffset));
}

bool CommandPage::checkTransportError(qint32 error)
{
    if (error == Protocol::CommandOk)
        return true;
    const QString text = Protocol::commandErrorText(error);
    traceText(text);
    showError(text);
    return false;
}

bool CommandPage::checkResultCode(quint8 code)
{
    if (code == 0)
        return true;
    const QString text = Protocol::resultCodeText(code);
    traceText(text);
    showError(text);
    return false;
}

void CommandPage::traceText(const QString &text)
{
    parts.log->traceText(text);
}

void CommandPage::showError(const QString &text)
{
    ::showError(parts.window, text);
}
