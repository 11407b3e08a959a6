#include "commandfailure.h"

#include "packet.h"

namespace Protocol {

CommandFailure::CommandFailure(Kind kind, const QString &message)
    : failureKind(kind)
    , text(message)
{ }

CommandFailure CommandFailure::transport(qint32 error)
{
    CommandFailure failure(Kind::Transport, commandErrorText(error));
    failure.error = error;
    return failure;
}

CommandFailure CommandFailure::transport(qint32 error, const QString &message)
{
    CommandFailure failure(Kind::Transport, message);
    failure.error = error;
    return failure;
}

CommandFailure CommandFailure::refused(quint8 resultCode)
{
    CommandFailure failure(Kind::Refused, resultCodeText(resultCode));
    failure.result = resultCode;
    return failure;
}

CommandFailure CommandFailure::badAnswer(const QString &message)
{
    return CommandFailure(Kind::BadAnswer, message);
}

CommandFailure CommandFailure::invalid(const QString &message)
{
    return CommandFailure(Kind::Invalid, message);
}

CommandFailure CommandFailure::verification(const QString &message, int chunk)
{
    CommandFailure failure(Kind::Verification, message);
    failure.chunkNumber = chunk;
    return failure;
}

CommandFailure CommandFailure::image(const QString &message)
{
    return CommandFailure(Kind::Image, message);
}

bool CommandFailure::cancelled() const
{
    // The kind is tested too, since the error field has a meaning only for transport failures.
    return failureKind == Kind::Transport && error == CommandCancelled;
}

QString CommandFailure::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Transport:
        return QStringLiteral("transport");
    case Kind::Refused:
        return QStringLiteral("refused");
    case Kind::BadAnswer:
        return QStringLiteral("bad-answer");
    case Kind::Invalid:
        return QStringLiteral("invalid");
    case Kind::Verification:
        return QStringLiteral("verification");
    case Kind::Image:
        return QStringLiteral("image");
    }
    // Reached only by a value outside the enumeration; a new kind needs its own case above.
    return QString();
}

bool CommandFailure::operator==(const CommandFailure &other) const
{
    // The text counts as well, so equal codes with differently translated messages compare
    // unequal.
    return failureKind == other.failureKind && text == other.text && error == other.error
            && result == other.result && chunkNumber == other.chunkNumber;
}

} // namespace Protocol
