#pragma once

// Draws the event list's lines and gives every line the same size: the
// height of one line of text and the width of the widest line the list
// holds, which the event log knows without measuring the rows again. So
// the view, with uniform item sizes, never lays out each row's text.

#include <QFont>
#include <QStyledItemDelegate>

class EventLineDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The widest line's text in pixels.
    void setTextWidth(int pixels) { textWidth = pixels; }
    int width() const { return textWidth; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int textWidth = 0;
    // What the style adds around a line's text, learnt from the first line
    // measured in a font.
    mutable QFont measuredFont;
    mutable bool measured = false;
    mutable int padding = 0;
    mutable int height = 0;
};
