/*
 * Keeps the full text in QLabel and shortens it at painting time to the width of the contents
 * rectangle, so the label shows more or less of it as it is resized. The tool tip is worked out
 * again when the text, the hint or the size changes.
 */
#include "elidedlabel.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    // Markup is not interpreted, because paintEvent draws the characters as they stand.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setLine(const QString &line)
{
    if (text() == line)
        return;
    setText(line);
    updateToolTip();
}

void ElidedLabel::setHint(const QString &text)
{
    hint = text;
    updateToolTip();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for a few characters and the ellipsis.
    const QSize whole = QLabel::minimumSizeHint();
    return QSize(qMin(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("Wwww…"))),
                 whole.height());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine,
                          palette(), isEnabled(), shownText(), foregroundRole());
}

void ElidedLabel::updateToolTip()
{
    // Stays empty when the text fits and there is no hint, which removes the tool tip.
    QStringList parts;
    if (shownText() != text())
        parts << text();
    if (!hint.isEmpty())
        parts << hint;
    setToolTip(parts.join(QLatin1Char('\n')));
}
