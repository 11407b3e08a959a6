#pragma once

// Why a command did not succeed, as a value: the text that the operator sees
// and the code behind it. Nothing here talks to a unit or shows anything.

#include <QString>
#include <QtGlobal>

namespace Protocol {

class CommandFailure
{
public:
    enum class Kind {
        Transport, // the command server's error code (time-out, cancel, bad destination, ...)
        Refused, // the unit answered with a non-zero result code
        BadAnswer, // an answer too short for what the command needs, or not the one asked for
        Invalid, // a value refused before anything was sent
        Verification, // the firmware read back differs, or a chunk was not the one asked for
        Image, // no carried firmware image for the unit, or a damaged one
    };

    // The command error code's text (Protocol::commandErrorText).
    static CommandFailure transport(qint32 error);
    // The same kind and code with a text of the caller's (a unit that never
    // registered, so no request could go to it).
    static CommandFailure transport(qint32 error, const QString &message);
    // The result code's text (Protocol::resultCodeText).
    static CommandFailure refused(quint8 resultCode);
    static CommandFailure badAnswer(const QString &message);
    static CommandFailure invalid(const QString &message);
    // chunk: the chunk concerned, -1 for none.
    static CommandFailure verification(const QString &message, int chunk = -1);
    static CommandFailure image(const QString &message);

    Kind kind() const { return failureKind; }
    QString message() const { return text; }
    // The command error code for Transport, else 0.
    qint32 transportCode() const { return error; }
    // The result code for Refused, else -1.
    int resultCode() const { return result; }
    // The firmware chunk concerned, else -1.
    int chunk() const { return chunkNumber; }

    // Transport and result-code texts also go to the event list; the others
    // are shown only.
    bool traced() const { return failureKind == Kind::Transport || failureKind == Kind::Refused; }
    bool cancelled() const;

    // A short English name of the kind for machine-readable output:
    // "transport", "refused", "bad-answer", "invalid", "verification", "image".
    static QString kindName(Kind kind);

    bool operator==(const CommandFailure &other) const;
    bool operator!=(const CommandFailure &other) const { return !(*this == other); }

private:
    CommandFailure(Kind kind, const QString &message);

    Kind failureKind;
    QString text;
    qint32 error = 0;
    int result = -1;
    int chunkNumber = -1;
};

} // namespace Protocol
