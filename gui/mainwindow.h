#pragma once

// The configurator's only window. The class is implemented in several files,
// one per concern: lifecycle and settings (mainwindow.cpp), connection,
// event log, addressing and command state, registration panel, command
// framework, each command page, firmware, audio page and host routes.

#include "audiostream.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QVariant>

class DrawWidget;
class QAudioInput;
class QAudioOutput;
class QLineEdit;
class QProgressBar;
class QThread;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Settings store (one settings object per call).
    static QVariant loadSetting(const QString &group, const QString &key,
                                const QVariant &defaultValue = QVariant());
    static void saveSetting(const QString &group, const QString &key, const QVariant &value);

    // Addressing and command state.
    QString deviceAddress() const;
    quint16 devicePort() const;
    int deviceId() const;
    static quint32 pinValue(QLineEdit *edit);
    void setCommandState(int state);

    // Event log.
    void logEvent(const QString &text);
    void traceText(const QString &text);
    void traceHex(bool sent, const QByteArray &datagram);

    // Connection.
    bool checkIPAddress(QLineEdit *edit, bool anyAddress);
    void connectDevice();
    void disconnectDevice();
    int currentRateIndex() const;

    // Host routes.
    void addHostRoute();
    void deleteHostRoute();

    // Registration and status panel.
    void showStatusFlags(const quint8 *status);
    static QString typeVersionText(const quint8 &hardwareType, const quint8 &major,
                                   const quint8 &minor);
    static QString pinText(quint32 pin);
    void resetStatusPanel();

    // Command framework.
    bool checkRegistered();
    bool checkTransportError(const int &error);
    bool checkResultCode(const quint8 &code);

    // Command pages.
    void initCommandPages();
    void reconnectWithArpFlush();
    static QString bytesToHex(const char *data, int length, bool reversed, bool upperCase);
    static QString carriedImageVersion(quint8 hardwareType);

    // Audio page.
    void setAudioPageRunning(bool running);

    // Read-only access for tests and tools.
    const QList<QThread *> &threads() const { return workerThreads; }
    AudioStream &inputAudioStream() { return inputStream; }
    AudioStream &outputAudioStream() { return outputStream; }
    DrawWidget *inputDisplay() const { return drawInput; }
    DrawWidget *outputDisplay() const { return drawOutput; }
    QAudioInput *soundInput() const { return audioInput; }
    QAudioOutput *soundOutput() const { return audioOutput; }
    quint8 firmwareHardwareType() const { return hardwareType; }

signals:
    void end();
    void cancelConnect();
    void terminateDoorPhone();
    void setCommonEnabled(bool value);
    void sendCommand(const QString &host, const quint16 &port, const QByteArray &datagram,
                     const quint8 &answerType = 4);
    void connectRecvCommand(const QObject *receiver, const char *method);
    void cancel(const bool &value);
    void clearInput(int value);
    void clearOutput(int value);
    void changeDestination(const QString &host, const quint16 &port);
    void setParams(const QString &DevAddr, const quint16 &DevNumber, const uint &DevPassword,
                   const quint16 &DevSndPort, const quint8 &codec);
    void setRestart(const bool &value);
    void readPendingDatagrams();

public slots:
    // Connection.
    void on_btnConnect_clicked();
    void returnPressedConnect();
    void on_leListenAddress_textChanged(const QString &text);
    void onError(const QString &msg, const bool &reset = false);
    void onCancel(const bool &value);
    void on_rbListen_toggled(bool checked);
    void on_rbAddress_toggled(bool checked);
    void on_rbID_toggled(bool checked);
    void setEnabledListen(bool value);
    void setEnabledListenID(bool value);

    // Registration.
    void onAuthorization(const QString &host, const quint16 &port, const quint8 &Version,
                         const QByteArray &datagram, const QDateTime &datetime);

    // Command framework.
    void on_stackedCmd_currentChanged(int index);
    void onNotReleased();
    void on_btnCancel_clicked();

    // Version query.
    void onQueryVersion();
    void onQueryVersionAnswer(const qint32 &error, const QByteArray &datagram);

    // Control.
    void onControl();
    void onControlAnswer(const qint32 &error, const QByteArray &datagram);
    void on_cbControl_Relay1_currentIndexChanged(int index);
    void on_cbControl_Relay2_currentIndexChanged(int index);
    void on_cbControl_Relay3_currentIndexChanged(int index);
    void on_cbControl_Call_Clear_clicked();
    void on_cbControl_Speaker_Clear_clicked();
    void on_cbControl_Microphone_Clear_clicked();
    void on_cbControl_Relay1_Clear_clicked();
    void on_cbControl_Relay2_Clear_clicked();
    void on_cbControl_Relay3_Clear_clicked();
    void on_btnControlCLear_clicked();

    // Network settings.
    void onNetSettings();
    void onNetSettingsAnswer(const qint32 &error, const QByteArray &datagram);
    void on_leNetSet_DeviceIP_textChanged(const QString &text);
    void on_leNetSet_DeviceSubnet_textChanged(const QString &text);
    void on_leNetSet_DeviceRouter_textChanged(const QString &text);
    void on_leNetSet_ServerIP_textChanged(const QString &text);
    void on_cbNetSet_Device_EchoLimit_currentIndexChanged(int index);
    void on_cbNetSet_Device_NoiseLimit_currentIndexChanged(int index);
    void on_cbNetSet_Device_CallTimeout_currentIndexChanged(int index);
    void on_sbNetSet_Device_EchoTimeout_editingFinished();
    void on_sbNetSet_Device_NoiseTimeout_editingFinished();
    void on_rbReadNetSettings_toggled(bool checked);
    void on_rbWriteNetSettings_toggled(bool checked);

    // MAC address.
    QStringList checkMAC(QString mac);
    void on_leMAC_textChanged(const QString &text);
    void onDeviceMAC();
    void onDeviceMACAnswer(const qint32 &error, const QByteArray &datagram);

    // Firmware.
    void onFirmware();
    void onFirmwareWriteAnswer(const qint32 &error, const QByteArray &datagram);
    void on_rbFirmware_Write_toggled(bool checked);
    void on_rbFirmwareBundle_toggled(bool checked);

    // Audio page.
    void on_btnOpenWAV_clicked();
    void on_cbFreq_currentIndexChanged(int index);
    void finishedDoorPhone();
    void onInputSoundVolumeChanged(int newValue);
    void onOutputSoundVolumeChanged(int newValue);
    void on_tbInputOK_clicked();
    void on_tbOutputOK_clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Firmware write helpers.
    bool restartWait(QProgressBar *bar);
    void sendFirmwareRequest(const QByteArray &request);
    void sendChunkWrite(int chunk);
    void sendChunkRead(int chunk);
    void sendBootloader(bool on);

    DrawWidget *drawOutput = nullptr;
    DrawWidget *drawInput = nullptr;
    QList<QThread *> workerThreads;
    quint8 hardwareType = 0;
    QByteArray firmwareWriteImage;
    QAudioInput *audioInput = nullptr;
    AudioStream inputStream;
    QAudioOutput *audioOutput = nullptr;
    AudioStream outputStream;
    bool cancelRequested = false;
    Ui::MainWindow *ui = nullptr;
    qint64 lastRegistrationMs = 0;
};
