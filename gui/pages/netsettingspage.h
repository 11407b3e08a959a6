#pragma once

// The network settings page ("Сетевые настройки"): reads the door phone's
// network and operating settings into the form, or writes the form into the
// unit and then follows the unit to its new address and identity.

#include "commandpage.h"

#include "netsettingscommand.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;

class NetSettingsPage : public CommandPage
{
    Q_OBJECT

public:
    // `page` holds the page's widgets, found by their object names.
    NetSettingsPage(QWidget *page, const Context &context, QObject *parent);

    void execute() override;

public slots:
    // The speaker volume's range follows the unit's model.
    void setHardwareType(quint8 hardwareType);

signals:
    // The unit's sound port as read or as written.
    void unitSoundPortChanged(int port);

private:
    // A value with its enabling switch ("Выключено"/"Включено"); a zero byte
    // on the wire switches the value off.
    struct Switched
    {
        QComboBox *combo;
        QSpinBox *spin;
    };

    Protocol::NetSettingsForm form() const;
    Protocol::NetSettingsLabels labels() const;
    void showForm(const Protocol::NetSettingsForm &form);
    void handleReadAnswer(qint32 error, const QByteArray &datagram);
    void write(const Protocol::NetSettingsForm &settings);
    void followWrite();

    class SettingsWriteJob *job = nullptr;

    QRadioButton *readMode;
    QRadioButton *writeMode;
    QWidget *devicePage;
    QLineEdit *deviceIp;
    QLabel *deviceIpLabel;
    QLineEdit *subnet;
    QLabel *subnetLabel;
    QLineEdit *router;
    QLabel *routerLabel;
    QSpinBox *devicePort;
    QLabel *devicePortLabel;
    QSpinBox *deviceSoundPort;
    QLabel *deviceSoundPortLabel;
    QSpinBox *deviceNumber;
    QLineEdit *devicePin;
    QLineEdit *serverIp;
    QLabel *serverIpLabel;
    QSpinBox *serverPort;
    QSpinBox *serverTimeout;
    QComboBox *relayModes[3];
    QCheckBox *emergencyOpening;
    QSpinBox *microphoneVolume;
    QLabel *speakerVolumeLabel;
    QSpinBox *speakerVolume;
    Switched echoLimit;
    QSpinBox *echoTimeout;
    Switched noiseLimit;
    QSpinBox *noiseTimeout;
    Switched callTimeout;
};
