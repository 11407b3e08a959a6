#pragma once

// A scrolling trace of 8-bit audio samples: samples collect between 200 ms
// ticks and each tick puts them in front of the samples shown (the newest
// block at the left). The display is drawn at its own resolution: each pixel
// column shows the lowest and highest of the samples it covers, so a tick
// costs the new samples and the widget's width, whatever the number shown.

#include "waveformcolumns.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QTimer>
#include <QVector>
#include <QWidget>

class DrawWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DrawWidget(QWidget *parent = nullptr);

    // How many samples the display holds (its "Частота").
    int columns() const { return trace.capacity(); }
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
    WaveformColumns trace;
    QByteArray data;
    QTimer timer;
    QMutex dataMutex;
    // Per pixel column of the last paint: the lowest and highest sample.
    QVector<quint8> low;
    QVector<quint8> high;
    QImage frame; // the last paint, reused while the size stays
};
