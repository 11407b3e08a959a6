#pragma once

// Drives the real main window for the operator's guide: connects it on free
// loopback ports, lets the door-phone simulator register, runs a command on
// each main page where one fills it, and saves a picture of the window per
// page. Widgets are reached by object name only.

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class MainWindow;

class ScreenshotDriver : public QObject
{
    Q_OBJECT

public:
    ScreenshotDriver(const QString &simulatorPath, const QString &outputDir);
    ~ScreenshotDriver() override;

    // Makes every picture; false (with the reason on standard error) when the
    // window did not get into the state a picture should show.
    bool run();

private:
    template<typename T>
    T *child(const char *name) const;
    bool waitUntil(const std::function<bool()> &condition, int timeoutMs, const char *what);
    bool isReady() const;
    bool connectWindow();
    bool startSimulator();
    bool execute();
    bool shoot(int page, const QString &name);
    void closeMessageBoxes();

    QString simulatorPath;
    QString outputDir;
    MainWindow *window = nullptr;
    QProcess simulator;
    QTimer boxCloser;
    QStringList boxTexts;
    quint16 commandPort = 0;
};
