// PLACEHOLDER: to be replaced by the real implementation.
#include "drawwidget.h"

DrawWidget::DrawWidget(QWidget *parent)
    : QWidget(parent)
{
}

void DrawWidget::setData(QByteArray) {}
void DrawWidget::timeout() {}
void DrawWidget::setTimer(bool) {}
void DrawWidget::clear(int) {}
void DrawWidget::clear() {}
void DrawWidget::start() {}
void DrawWidget::stop() {}
void DrawWidget::paintEvent(QPaintEvent *) {}
