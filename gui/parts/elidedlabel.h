#pragma once

// A one-line label that gives up width when the line is short of room: the
// text is then cut at its end with "…", and its tool tip shows it whole
// (before the label's own hint, if it has one).

#include <QLabel>

class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // Sets the text (unchanged text changes nothing).
    void setLine(const QString &line);
    // A tool tip that explains the label.
    void setHint(const QString &text);
    // The text as shown now, elided or whole.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updateToolTip();

    QString hint;
};
