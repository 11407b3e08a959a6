/*
 * Turns plain values into the status bar's lines, keeping nothing between calls, so that a line
 * can be built afresh on every tick. Ages are rounded down and remaining times up. The outcomeOf
 * overloads reduce an error code with its answer, or a failure, to an Outcome, which finished puts
 * into words.
 */
#include "statustexts.h"

#include "commandfailure.h"
#include "packet.h"

#include <QCoreApplication>

namespace {

// StatusTexts is not a QObject, so this stands in for its tr. A text with no translation in this
// context comes back as the Russian source.
QString tr(const char *text)
{
    return QCoreApplication::translate("StatusTexts", text);
}

// Seconds for the operator, rounded up: "0 с" only when time is over.
qint64 wholeSecondsUp(qint64 ms)
{
    // 1 ms and 1000 ms both give 1, and 1001 ms gives 2.
    return ms <= 0 ? 0 : (ms + 999) / 1000;
}

} // namespace

QString StatusTexts::notListening()
{
    return tr("Не подключено");
}

QString StatusTexts::listening(const Listening &value)
{
    QString filter;
    switch (value.mode) {
    case Listening::Mode::AnyDoorPhone:
        filter = tr("любой домофон");
        break;
    case Listening::Mode::OneAddress:
        filter = tr("только %1:%2").arg(value.address).arg(value.port);
        break;
    case Listening::Mode::OneId:
        filter = tr("только ID %1").arg(value.id);
        break;
    }
    return tr("Слушает: команды %1, звук %2; %3")
            .arg(value.commandPort)
            .arg(value.soundPort)
            .arg(filter);
}

QString StatusTexts::noUnit()
{
    return tr("Домофон не регистрировался");
}

QString StatusTexts::unit(const QString &address, quint16 port, const QString &id, qint64 msAgo)
{
    // The ID and the age go in with one call, so a "%4" within the ID text is not taken for the
    // age's place.
    return tr("Домофон %1:%2, ID %3, регистрация %4 назад")
            .arg(address)
            .arg(port)
            .arg(id, duration(msAgo));
}

QString StatusTexts::duration(qint64 ms)
{
    // A negative age counts as 0, and part seconds are dropped: 59999 ms is still "59 с". From an
    // hour up the seconds go too: 3725000 ms is 3725 s, shown as "1 ч 02 мин".
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    if (seconds < 60)
        return tr("%1 с").arg(seconds);
    if (seconds < 3600)
        return tr("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return tr("%1 ч %2 мин")
            .arg(seconds / 3600)
            .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

QString StatusTexts::running(const QString &command, int transmission, bool waitExtended,
                             qint64 msLeft)
{
    const QString left = tr("до отказа %1 с").arg(wholeSecondsUp(msLeft));
    // Without a transmission number the line says only that the command is being sent, whatever
    // waitExtended holds.
    if (transmission <= 0)
        return tr("«%1»: отправка, %2").arg(command, left);
    if (waitExtended)
        return tr("«%1»: передача %2, домофон просит ждать, %3")
                .arg(command)
                .arg(transmission)
                .arg(left);
    return tr("«%1»: передача %2, %3").arg(command).arg(transmission).arg(left);
}

QString StatusTexts::inProgress(const QString &command)
{
    return tr("«%1»: выполняется").arg(command);
}

QString StatusTexts::waitingForRestart(const QString &command, qint64 msLeft)
{
    // Once the wait is overdue, msLeft is negative and the line stays at 0 seconds.
    return tr("«%1»: ожидание перезапуска домофона, не дольше %2 с")
            .arg(command)
            .arg(wholeSecondsUp(msLeft));
}

QString StatusTexts::finished(const QString &command, Outcome outcome)
{
    return tr("«%1»: %2").arg(command, outcomeWord(outcome));
}

QString StatusTexts::outcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return tr("выполнена");
    case Outcome::Refused:
        return tr("отказ");
    case Outcome::NoAnswer:
        return tr("нет ответа");
    case Outcome::Cancelled:
        return tr("отменена");
    case Outcome::Failed:
        return tr("ошибка");
    case Outcome::NotSent:
        return tr("не отправлена");
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return QString();
}

StatusTexts::Outcome StatusTexts::outcomeOf(qint32 error, const QByteArray &answer)
{
    switch (error) {
    case Protocol::CommandOk:
        // The exchange succeeded, but an answer shorter than its header has no result to trust, so
        // its length is checked before the result code is read. Code 0 means done, and any other a
        // refusal.
        if (answer.size() < Protocol::AnswerHeaderSize)
            return Outcome::Failed;
        return Protocol::readU8(answer, Protocol::ResultCodeOffset) == 0 ? Outcome::Done
                                                                         : Outcome::Refused;
    case Protocol::CommandTimeout:
        return Outcome::NoAnswer;
    case Protocol::CommandCancelled:
        return Outcome::Cancelled;
    default:
        return Outcome::Failed;
    }
}

StatusTexts::Outcome StatusTexts::outcomeOf(const Protocol::CommandFailure &failure)
{
    switch (failure.kind()) {
    case Protocol::CommandFailure::Kind::Transport:
        // A transport failure brings no answer. The empty one passed here leaves a timeout as
        // NoAnswer and a cancellation as Cancelled, and makes every other code, CommandOk
        // included, Failed.
        return outcomeOf(failure.transportCode(), QByteArray());
    case Protocol::CommandFailure::Kind::Refused:
        return Outcome::Refused;
    default:
        return Outcome::Failed;
    }
}

QString StatusTexts::filtered(quint64 count, const QString &host, quint16 port, quint16 id)
{
    return tr("Не прошли фильтр: %1, последняя от %2:%3, ID %4")
            .arg(count)
            .arg(host)
            .arg(port)
            .arg(id);
}

QString StatusTexts::filteredHint(Listening::Mode mode)
{
    // Every mode except OneId names the address field.
    const QString filter =
            mode == Listening::Mode::OneId ? tr("«ID Домофона»") : tr("«IP Адрес домофона»");
    return tr("Регистрации, пришедшие на порт команд, но отброшенные фильтром %1: "
              "такой домофон не появится, пока фильтр не выбран под него.")
            .arg(filter);
}
