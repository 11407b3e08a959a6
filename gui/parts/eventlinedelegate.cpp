/*
 * Measures one row through the base class per font, then reuses its height and padding for the
 * rows that follow.
 */
#include "eventlinedelegate.h"

#include <QFontMetrics>

QSize EventLineDelegate::sizeHint(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    if (!measured || option.font != measuredFont) {
        const QSize base = QStyledItemDelegate::sizeHint(option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        // If the base gives 206 pixels for a text of 200, the padding is 6.
        padding = qMax(0, base.width() - QFontMetrics(option.font).horizontalAdvance(text));
        height = base.height();
        measuredFont = option.font;
        measured = true;
    }
    return QSize(textWidth + padding, height);
}
