#include "shortcuts.h"

#include "windowhelpers.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include "ui_mainwindow.h"

Shortcuts::Shortcuts(const Ui::MainWindow &form, QWidget *window, QObject *parent)
    : QObject(parent)
{
    Q_UNUSED(window)
    setTabOrder(form);
}

void Shortcuts::setTabOrder(const Ui::MainWindow &form)
{
    // The scroll areas of the network settings only frame their fields; the
    // fields take the focus, and the area scrolls to the one that has it.
    for (QScrollArea *area : {form.scrollArea, form.scrollArea_2, form.scrollArea_3})
        area->setFocusPolicy(Qt::NoFocus);
    // Nor do the arrows that scroll a row of tabs: the tabs take the focus
    // and the arrow keys move along them.
    for (QTabWidget *tabs : {form.stackedCmd, form.tabWidget_11, form.tabWidget}) {
        const auto arrows = tabs->findChild<QTabBar *>()->findChildren<QToolButton *>();
        for (QToolButton *arrow : arrows)
            arrow->setFocusPolicy(Qt::NoFocus);
    }

    const QList<QWidget *> order {
            // Connection.
            form.rbListen,
            form.rbAddress,
            form.leListenAddress,
            form.sbListenPort,
            form.cbRouting,
            form.rbID,
            form.sbListedID,
            form.sbLocalCmd,
            form.sbLocalSnd,
            form.hsOutput,
            form.btnConnect,
            // Commands: the tabs, each page row by row, the command bar.
            form.stackedCmd,
            form.cbControl_Call,
            form.cbControl_Call_Clear,
            form.cbControl_Speaker,
            form.cbControl_Speaker_Clear,
            form.cbControl_Microphone,
            form.cbControl_Microphone_Clear,
            form.cbControl_Relay1,
            form.sbControl_Relay1_Value,
            form.cbControl_Relay1_Clear,
            form.cbControl_Relay2,
            form.sbControl_Relay2_Value,
            form.cbControl_Relay2_Clear,
            form.cbControl_Relay3,
            form.sbControl_Relay3_Value,
            form.cbControl_Relay3_Clear,
            form.btnControlCLear,
            form.rbReadNetSettings,
            form.rbWriteNetSettings,
            form.frame_10->findChild<QPushButton *>(QStringLiteral("btnNetSet_Profile")),
            form.tabWidget_11,
            form.leNetSet_DeviceIP,
            form.leNetSet_DeviceSubnet,
            form.leNetSet_DeviceRouter,
            form.sbNetSet_DevicePort,
            form.sbNetSet_DeviceSndPort,
            form.sbNetSet_DeviceNumber,
            form.sbNetSet_DevicePassword,
            form.leNetSet_ServerIP,
            form.sbNetSet_ServerPort,
            form.sbNetSet_ServerTimeout,
            form.cbNetSet_Device_CallTimeout,
            form.sbNetSet_Device_CallTimeout,
            form.cbNetSet_DeviceRele1,
            form.cbNetSet_DeviceRele1Emergency,
            form.cbNetSet_DeviceRele2,
            form.cbNetSet_DeviceRele3,
            form.sbNetSet_Device_MicrophoneVolume,
            form.sbNetSet_Device_SpeakerVolume,
            form.cbNetSet_Device_EchoLimit,
            form.sbNetSet_Device_EchoLimit,
            form.sbNetSet_Device_EchoTimeout,
            form.cbNetSet_Device_NoiseLimit,
            form.sbNetSet_Device_NoiseLimit,
            form.sbNetSet_Device_NoiseTimeout,
            form.leMAC,
            form.leFirmwareVersion2,
            form.leProcessorModel2,
            form.leSerialNumber2,
            form.rbFirmware_Read,
            form.rbFirmware_Write,
            form.leFirmware_Read_Version,
            form.btnFirmware_Read_SaveAs,
            form.rbFirmwareFile,
            form.leFirmware_Write_File,
            form.btnFirmware_Write_Open,
            form.leFirmware_Write_Version_External,
            form.rbFirmwareBundle,
            form.leFirmware_Write_Version_Internal,
            form.sbServicePort,
            form.cbFreq,
            form.rbSndSource_Dev,
            form.cbSndSource_Devices,
            form.hsInput,
            form.rbSndSource_File,
            form.leFileName,
            form.btnOpenWAV,
            form.cbSndTarget_Devices,
            form.tabWidget,
            form.cbInputShow,
            form.sbInputFreq,
            form.tbInputOK,
            form.cbOutputShow,
            form.sbOutputFreq,
            form.tbOutputOK,
            form.btnExecute,
            form.btnCancel,
            form.sbSendDeviceID,
            form.dsbSendDevicePassword,
            form.cbLoopback,
            // Registration and status.
            form.leDeviceIP,
            form.leDevicePort,
            form.leDeviceID,
            form.lePassword,
            form.leProtoVer,
            form.leFirmwareVersion,
            form.leDateTime,
            form.frInfo->findChild<QTableView *>(QStringLiteral("tvUnits")),
            form.cbCall,
            form.cbMicrophone,
            form.cbSpeaker,
            form.cbSensor1,
            form.cbSensor2,
            form.cbSensor3,
            form.cbRelay1,
            form.cbRelay2,
            form.cbRelay3,
    };
    // The events' header: the order, then the row below it with the
    // registration switch (the event list's own) and "Очистить".
    QList<QWidget *> events {form.cbFirst};
    if (auto *registrations =
                form.groupBox_4->findChild<QWidget *>(QStringLiteral("cbShowRegistrations")))
        events << registrations;
    events << form.btnClearLog;
    events << form.listEvents;

    QList<QWidget *> chain = order + events;
    chain.removeAll(nullptr); // a part the window was built without
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}
