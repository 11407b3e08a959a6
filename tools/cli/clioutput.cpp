#include "clioutput.h"

#include "clireport.h"
#include "tooltext.h"

#include <QJsonDocument>

#include <cstdio>

CliOutput::CliOutput(bool json, bool terminal)
    : jsonLines(json)
    , inPlace(terminal && !json)
{
    sinceDraw.start();
}

CliOutput::~CliOutput()
{
    clearBlock();
}

QString CliOutput::echoed(const QString &text, int maxLength)
{
    return ToolText::echoed(text, maxLength);
}

void CliOutput::write(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void CliOutput::clearBlock()
{
    if (drawnLines == 0)
        return;
    // Up to the block's first line, then clear to the end of the screen.
    write(QByteArrayLiteral("\033[") + QByteArray::number(drawnLines) + "A\r\033[J");
    drawnLines = 0;
}

void CliOutput::drawBlock()
{
    QByteArray bytes;
    for (const QString &unit : qAsConst(blockOrder))
        bytes += blockText.value(unit).toUtf8() + '\n';
    write(bytes);
    drawnLines = blockOrder.size();
    sinceDraw.restart();
}

void CliOutput::event(const QJsonObject &object, const QString &human)
{
    if (report)
        report->write(object);
    const QByteArray line =
            jsonLines ? QJsonDocument(object).toJson(QJsonDocument::Compact) : human.toUtf8();
    if (!inPlace) {
        write(line + '\n');
        return;
    }
    clearBlock();
    write(line + '\n');
    drawBlock();
}

void CliOutput::note(const QJsonObject &object, const QString &human)
{
    if (jsonLines) {
        event(object, human);
        return;
    }
    if (report)
        report->write(object);
    clearBlock();
    const QByteArray line = human.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (inPlace)
        drawBlock();
}

void CliOutput::progress(const QString &unit, const QJsonObject &object, const QString &human,
                         bool milestone)
{
    if (!inPlace) {
        if (milestone)
            event(object, human);
        return;
    }
    if (milestone && report)
        report->write(object);
    if (!blockOrder.contains(unit))
        blockOrder.append(unit);
    blockText.insert(unit, human);
    if (!milestone && sinceDraw.elapsed() < 100)
        return;
    clearBlock();
    drawBlock();
}

void CliOutput::progressDone(const QString &unit)
{
    if (!blockOrder.contains(unit))
        return;
    if (inPlace)
        clearBlock();
    blockOrder.removeAll(unit);
    blockText.remove(unit);
    if (inPlace)
        drawBlock();
}
