#pragma once

// A scrolling trace of 8-bit audio samples: samples collect between 200 ms
// ticks and each tick draws them onto an off-screen canvas, one column each.

#include <QByteArray>
#include <QMutex>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class DrawWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DrawWidget(QWidget *parent = nullptr);

    const QPixmap &canvasPixmap() const { return canvas; }
    bool isTimerActive() const { return timer.isActive(); }

public slots:
    void setData(QByteArray value);
    void timeout();
    void setTimer(bool value);
    void clear(int value);
    void clear();
    void start();
    void stop();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawColumns(const uchar *samples, int count);

    QPixmap canvas;
    QByteArray data;
    QTimer timer;
    QMutex dataMutex;
};
