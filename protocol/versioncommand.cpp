/*
 * Builds the version request and turns its answer into a report with display texts. An answer goes
 * through checkAnswer() and then the parser before any text is made, so a failure of either
 * returns a failure and not a half-filled report. The model text is chosen by hardware type and
 * translated at the time of the call.
 */
#include "versioncommand.h"

#include "answercheck.h"

#include <QCoreApplication>

#include <algorithm>

namespace Protocol {

QByteArray versionRequest(quint16 deviceId, quint32 pin, qint64 timeMs)
{
    return buildRequestHeader(CommandQueryVersion, deviceId, pin, timeMs);
}

CommandResult<VersionReport> readVersionAnswer(qint32 error, const QByteArray &answer)
{
    const CommandStatus checked = checkAnswer(error, answer);
    if (!checked)
        return checked.failure();
    VersionReport report;
    if (!parseVersionAnswer(answer, &report.info))
        return CommandFailure::badAnswer(positiveAnswerSizeText());
    report.typeVersion = typeVersionText(report.info.hardwareType, report.info.versionMajor,
                                         report.info.versionMinor);
    report.processorModel = bytesToHex(report.info.processorModel, false, true);
    report.serialNumber = bytesToHex(report.info.serialNumber, false, true);
    return report;
}

QString typeVersionText(quint8 hardwareType, quint8 major, quint8 minor)
{
    const char *format = nullptr;
    switch (hardwareType) {
    case 1:
    case 3:
        // The macro only marks the text for the translation tools and leaves it unchanged;
        // translate() below does the lookup and needs the same context name.
        format = QT_TRANSLATE_NOOP("Protocol", "Dormikon-A(%1) v%2.%3");
        break;
    case 2:
    case 4:
        format = QT_TRANSLATE_NOOP("Protocol", "Dormikon-B(%1) v%2.%3");
        break;
    case 5:
        format = QT_TRANSLATE_NOOP("Protocol", "Dormikon-C(%1) v%2.%3");
        break;
    case 6:
        format = QT_TRANSLATE_NOOP("Protocol", "Dormikon-D(%1) v%2.%3");
        break;
    case 7:
        format = QT_TRANSLATE_NOOP("Protocol", "Lemmar-1(%1) v%2.%3");
        break;
    default:
        format = QT_TRANSLATE_NOOP("Protocol", "Тип %1 %2.%3");
        break;
    }
    // The quint8 values are promoted to int, so they print as numbers and not as characters: 4, 2
    // and 5 give "(4) v2.5".
    return QCoreApplication::translate("Protocol", format).arg(hardwareType).arg(major).arg(minor);
}

QString bytesToHex(const QByteArray &bytes, bool reversed, bool upperCase)
{
    QByteArray ordered = bytes;
    if (reversed)
        std::reverse(ordered.begin(), ordered.end());
    const QString text = QString::fromLatin1(ordered.toHex());
    return upperCase ? text.toUpper() : text;
}

} // namespace Protocol
