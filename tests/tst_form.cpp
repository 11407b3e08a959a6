// The generated main window form on a plain QMainWindow: every widget the
// window code reaches by name, with its class, texts, ranges, defaults,
// place in the widget tree and layout, and the few sizes and fonts that matter.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

// One widget of the inventory. Unset optional fields are not checked; the
// rest carry the form's defaults (enabled, unchecked, empty line edit).
struct Entry
{
    // Serves as the key for findChild() and as the tag of the test row, so a failing row names the
    // widget at once.
    QString name;
    // Compared with the exact class name from the meta object, not by inheritance. A separator
    // line is therefore listed as plain "QFrame", and replacing a widget by a subclass of its
    // class fails the row.
    QString className;
    QString parent; // nearest ancestor that is itself a listed container
    // An invalid QVariant means no text was given, which differs from t(""): the latter is a valid
    // empty string and is compared. Line edits are the exception, since one without a text here
    // must still be empty.
    QVariant text; // button/label/line edit text, group box title
    // The three numbers are read for spin boxes, sliders and progress bars. A missing one would
    // read as 0 through toInt(), so for spin boxes the test first insists that a minimum was
    // given.
    QVariant minimum;
    QVariant maximum;
    QVariant value;
    bool enabled = true;
    bool checked = false;
    bool readOnly = false;
    // 32767 is the length limit of a QLineEdit nobody has restricted, so entries without maxLen()
    // assert that the form sets no limit of its own.
    int maxLength = 32767;
    QString inputMask;

    // The meta type system needs a default constructor to create the empty value that a QTest
    // column is fetched into; without it Q_DECLARE_METATYPE and QFETCH of an Entry would not
    // compile.
    Entry() = default;
    Entry(const char *n, const char *c, const char *p)
        : name(n)
        , className(c)
        , parent(p)
    { }
    // Like the other setters below, returns the entry itself so that calls chain on the temporary
    // made by w(). The reference is good only until the end of that expression; the table copies
    // the entry before then.
    Entry &t(const QString &s)
    {
        text = s;
        return *this;
    }
    // Also sets the expected value to the lower bound, where a spin box or slider without a
    // starting value of its own rests. val() must therefore follow range(): range(1,
    // 65534).val(5757) expects 5757, while the reverse order would expect 1.
    Entry &range(int lo, int hi)
    {
        minimum = lo;
        maximum = hi;
        value = lo;
        return *this;
    }
    Entry &val(int v)
    {
        value = v;
        return *this;
    }
    // Marks a widget that the form itself switches off. The check looks at ancestors too, so a
    // widget inside a disabled container would need this mark as well.
    Entry &disabled()
    {
        enabled = false;
        return *this;
    }
    Entry &on()
    {
        checked = true;
        return *this;
    }
    Entry &ro()
    {
        readOnly = true;
        return *this;
    }
    Entry &maxLen(int n)
    {
        maxLength = n;
        return *this;
    }
    Entry &mask(const QString &m)
    {
        inputMask = m;
        return *this;
    }
};

// Keeps the table rows short. The third argument is not always the direct parent: it names the
// closest ancestor that appears as a parent somewhere in the table.
Entry w(const char *name, const char *cls, const char *parent)
{
    return Entry(name, cls, parent);
}

// Builds the whole expected widget list anew on each call. Three places read it: the rows of the
// inventory test, the container set computed inside that test, and the uniqueness check. Using a
// new name as a parent makes that widget a container for every row, so widgets below it that are
// still listed under a container further out would then fail.
QList<Entry> inventory()
{
    return {
            // Bands.
            w("centralWidget", "QWidget", "MainWindow"),
            w("frWork", "QFrame", "centralWidget"),
            w("frInfo", "QFrame", "centralWidget"),

            // Connection group.
            w("groupBox", "QGroupBox", "frWork").t("Подключение"),
            w("rbListen", "QRadioButton", "groupBox").t("Любой домофон"),
            w("rbAddress", "QRadioButton", "groupBox").t("IP Адрес домофона"),
            w("frame_2", "QFrame", "groupBox"),
            w("leListenAddress", "QLineEdit", "frame_2").t("192.168.0.127").maxLen(15),
            w("label_14", "QLabel", "frame_2").t(" : "),
            w("sbListenPort", "QSpinBox", "frame_2").range(0, 65534).val(5757),
            w("cbRouting", "QCheckBox", "frame_2").t("Маршрутизация"),
            w("frame_3", "QFrame", "groupBox"),
            w("rbID", "QRadioButton", "frame_3").t("ID Домофона"),
            w("sbListedID", "QSpinBox", "frame_3").range(0, 65534),
            w("line", "QFrame", "groupBox"),
            w("lLocal", "QLabel", "groupBox").t("Локально:"),
            w("frame_14", "QFrame", "groupBox"),
            w("lLocalCmd", "QLabel", "frame_14").t("Порт команд"),
            w("sbLocalCmd", "QSpinBox", "frame_14").range(1, 65534).val(5757),
            w("lLocalSnd", "QLabel", "frame_14").t("Порт звука"),
            w("sbLocalSnd", "QSpinBox", "frame_14").range(1, 65534).val(5758),
            w("label_10", "QLabel", "frame_14").t("Громкость звука"),
            w("hsOutput", "QSlider", "frame_14").range(0, 100).disabled(),
            w("btnConnect", "QPushButton", "groupBox").t("Подключить"),

            // Command group and command bar.
            w("groupBox_2", "QGroupBox", "frWork").t("Команды"),
            w("labelInfo", "QLabel", "groupBox_2").t(""),
            w("stackedCmd", "QTabWidget", "groupBox_2"),
            w("frCommand", "QFrame", "groupBox_2"),
            w("btnExecute", "QPushButton", "frCommand").t("Выполнить"),
            w("btnCancel", "QPushButton", "frCommand").t("Отменить"),
            w("lSendDeviceID", "QLabel", "frCommand").t("ID"),
            w("sbSendDeviceID", "QSpinBox", "frCommand").range(0, 65534),
            w("lSendDevicePassword", "QLabel", "frCommand").t("ПИН"),
            w("dsbSendDevicePassword", "QLineEdit", "frCommand").maxLen(4),
            w("cbLoopback", "QCheckBox", "frCommand").t("Непрерывно"),

            // Control page.
            w("pageControl", "QWidget", "stackedCmd"),
            w("frame_12", "QFrame", "pageControl"),
            w("label_20", "QLabel", "frame_12").t("Разговор"),
            w("label_21", "QLabel", "frame_12").t("Динамик"),
            w("label_22", "QLabel", "frame_12").t("Микрофон"),
            w("label_23", "QLabel", "frame_12").t("Реле 1"),
            w("label_26", "QLabel", "frame_12").t("Реле 2"),
            w("label_28", "QLabel", "frame_12").t("Реле 3"),
            w("cbControl_Call", "QComboBox", "frame_12"),
            w("cbControl_Speaker", "QComboBox", "frame_12"),
            w("cbControl_Microphone", "QComboBox", "frame_12"),
            w("cbControl_Relay1", "QComboBox", "frame_12"),
            w("cbControl_Relay2", "QComboBox", "frame_12"),
            w("cbControl_Relay3", "QComboBox", "frame_12"),
            w("sbControl_Relay1_Value", "QSpinBox", "frame_12").range(1, 253),
            w("sbControl_Relay2_Value", "QSpinBox", "frame_12").range(1, 253),
            w("sbControl_Relay3_Value", "QSpinBox", "frame_12").range(1, 253),
            w("cbControl_Call_Clear", "QPushButton", "frame_12").t("Сбросить"),
            w("cbControl_Speaker_Clear", "QPushButton", "frame_12").t("Сбросить"),
            w("cbControl_Microphone_Clear", "QPushButton", "frame_12").t("Сбросить"),
            w("cbControl_Relay1_Clear", "QPushButton", "frame_12").t("Сбросить"),
            w("cbControl_Relay2_Clear", "QPushButton", "frame_12").t("Сбросить"),
            w("cbControl_Relay3_Clear", "QPushButton", "frame_12").t("Сбросить"),
            w("btnControlCLear", "QPushButton", "pageControl").t("Сбросить все"),

            // Network settings page.
            w("pageNetSettings", "QWidget", "stackedCmd"),
            w("frame_10", "QFrame", "pageNetSettings"),
            w("rbReadNetSettings", "QRadioButton", "frame_10").t("Чтение настроек"),
            w("rbWriteNetSettings", "QRadioButton", "frame_10").t("Запись настроек"),
            w("line_2", "QFrame", "pageNetSettings"),
            w("tabWidget_11", "QTabWidget", "pageNetSettings"),
            w("gbNetSet_Device", "QWidget", "tabWidget_11"),
            w("lNetSet_DeviceIP", "QLabel", "gbNetSet_Device").t("IP адрес домофона"),
            w("leNetSet_DeviceIP", "QLineEdit", "gbNetSet_Device").t("").maxLen(15),
            w("lNetSet_DeviceSubnet", "QLabel", "gbNetSet_Device").t("Маска подсети"),
            w("leNetSet_DeviceSubnet", "QLineEdit", "gbNetSet_Device").t(""),
            w("lNetSet_DeviceRouter", "QLabel", "gbNetSet_Device").t("Шлюз"),
            w("leNetSet_DeviceRouter", "QLineEdit", "gbNetSet_Device").t(""),
            w("lNetSet_DevicePort", "QLabel", "gbNetSet_Device").t("Порт управления"),
            w("sbNetSet_DevicePort", "QSpinBox", "gbNetSet_Device").range(1, 65534).val(5757),
            w("lNetSet_DeviceSndPort", "QLabel", "gbNetSet_Device").t("Порт звука"),
            w("sbNetSet_DeviceSndPort", "QSpinBox", "gbNetSet_Device").range(1, 65534).val(5758),
            w("label_24", "QLabel", "gbNetSet_Device").t("Новый ID"),
            w("sbNetSet_DeviceNumber", "QSpinBox", "gbNetSet_Device").range(0, 65534),
            w("label_25", "QLabel", "gbNetSet_Device").t("Новый ПИН"),
            w("sbNetSet_DevicePassword", "QLineEdit", "gbNetSet_Device").t("").maxLen(4),
            w("label_9", "QLabel", "gbNetSet_Device").t("(до 4-х символов)"),
            w("gbNetSet_Server", "QWidget", "tabWidget_11"),
            w("lNetSet_ServerIP", "QLabel", "gbNetSet_Server").t("IP адрес сервера"),
            w("leNetSet_ServerIP", "QLineEdit", "gbNetSet_Server").t(""),
            w("label_27", "QLabel", "gbNetSet_Server").t("Порт управления"),
            w("sbNetSet_ServerPort", "QSpinBox", "gbNetSet_Server").range(1, 65534).val(5757),
            w("label_19", "QLabel", "gbNetSet_Server").t("Таймаут авторизации, сек."),
            w("sbNetSet_ServerTimeout", "QSpinBox", "gbNetSet_Server").range(1, 255).val(30),
            w("label_47", "QLabel", "gbNetSet_Server").t("Таймаут отсутствия связи"),
            w("cbNetSet_Device_CallTimeout", "QComboBox", "gbNetSet_Server"),
            w("label_48", "QLabel", "gbNetSet_Server").t("таймаут, сек."),
            w("sbNetSet_Device_CallTimeout", "QSpinBox", "gbNetSet_Server").range(1, 255).val(15),
            w("gbNetSet_Mode", "QWidget", "tabWidget_11"),
            w("label_29", "QLabel", "gbNetSet_Mode").t("Реле 1"),
            w("cbNetSet_DeviceRele1", "QComboBox", "gbNetSet_Mode"),
            w("cbNetSet_DeviceRele1Emergency", "QCheckBox", "gbNetSet_Mode")
                    .t("Открывание \"Реле 1\" при вызове во время отсутствия связи (версия 2.1 и "
                       "выше)"),
            w("label_30", "QLabel", "gbNetSet_Mode").t("Реле 2"),
            w("cbNetSet_DeviceRele2", "QComboBox", "gbNetSet_Mode"),
            w("label_31", "QLabel", "gbNetSet_Mode").t("Реле 3"),
            w("cbNetSet_DeviceRele3", "QComboBox", "gbNetSet_Mode"),
            w("lNetSet_Device_MicrophoneVolume", "QLabel", "gbNetSet_Mode")
                    .t("Громкость микрофона (1-4)"),
            w("sbNetSet_Device_MicrophoneVolume", "QSpinBox", "gbNetSet_Mode").range(1, 4),
            w("lNetSet_Device_SpeakerVolume", "QLabel", "gbNetSet_Mode")
                    .t("Громкость динамика (1-4)"),
            w("sbNetSet_Device_SpeakerVolume", "QSpinBox", "gbNetSet_Mode").range(1, 4),
            w("label_7", "QLabel", "gbNetSet_Mode").t("Эхоподавление"),
            w("cbNetSet_Device_EchoLimit", "QComboBox", "gbNetSet_Mode"),
            w("label_45", "QLabel", "gbNetSet_Mode").t("Порог (1-10)"),
            w("sbNetSet_Device_EchoLimit", "QSpinBox", "gbNetSet_Mode").range(1, 10).val(7),
            w("label_33", "QLabel", "gbNetSet_Mode").t("Таймаут эхоподавления (100-3000), мс"),
            w("sbNetSet_Device_EchoTimeout", "QSpinBox", "gbNetSet_Mode").range(100, 3000).val(400),
            w("label_42", "QLabel", "gbNetSet_Mode").t("Шумопонижение микрофона"),
            w("cbNetSet_Device_NoiseLimit", "QComboBox", "gbNetSet_Mode"),
            w("label_44", "QLabel", "gbNetSet_Mode").t("Порог (1-10)"),
            w("sbNetSet_Device_NoiseLimit", "QSpinBox", "gbNetSet_Mode").range(1, 10).val(3),
            w("label_43", "QLabel", "gbNetSet_Mode")
                    .t("Таймаут шумопонижения микрофона (100-3000), мс"),
            w("sbNetSet_Device_NoiseTimeout", "QSpinBox", "gbNetSet_Mode")
                    .range(100, 3000)
                    .val(1000),

            // MAC page.
            w("pageMAC", "QWidget", "stackedCmd"),
            w("label_32", "QLabel", "pageMAC").t("MAC адрес"),
            // Empty under its mask: only the separators are left in text().
            w("leMAC", "QLineEdit", "pageMAC").t(":::::").maxLen(17).mask(">HH:HH:HH:HH:HH:HH;0"),
            w("lMAC_Error", "QLabel", "pageMAC").t(""),

            // Version page.
            w("pageQueryVersion", "QWidget", "stackedCmd"),
            w("label_16", "QLabel", "pageQueryVersion").t("Тип и версия"),
            w("leFirmwareVersion2", "QLineEdit", "pageQueryVersion").t("").ro(),
            w("label_17", "QLabel", "pageQueryVersion").t("Модель процессора"),
            w("leProcessorModel2", "QLineEdit", "pageQueryVersion").t("").ro(),
            w("label_18", "QLabel", "pageQueryVersion").t("Серийный номер"),
            w("leSerialNumber2", "QLineEdit", "pageQueryVersion").t("").ro(),

            // Firmware page.
            w("pageFirmware", "QWidget", "stackedCmd"),
            w("frame_13", "QFrame", "pageFirmware"),
            w("rbFirmware_Read", "QRadioButton", "frame_13").t("Чтение прошивки"),
            w("rbFirmware_Write", "QRadioButton", "frame_13").t("Загрузка прошивки"),
            w("line_3", "QFrame", "pageFirmware"),
            w("swFirmware", "QStackedWidget", "pageFirmware"),
            w("pageReadFirmware", "QWidget", "swFirmware"),
            w("label_35", "QLabel", "pageReadFirmware").t("Процесс чтения прошивки"),
            w("pbFirmware_Read_ReadProcess", "QProgressBar", "pageReadFirmware").range(0, 128),
            w("frame_16", "QFrame", "pageReadFirmware"),
            w("label_38", "QLabel", "frame_16").t("Тип и версия"),
            w("leFirmware_Read_Version", "QLineEdit", "frame_16").t("").ro(),
            w("btnFirmware_Read_SaveAs", "QPushButton", "pageReadFirmware")
                    .t("Сохранить как ...")
                    .disabled(),
            w("pageWriteFirmware", "QWidget", "swFirmware"),
            w("frame_15", "QFrame", "pageWriteFirmware"),
            w("rbFirmwareFile", "QRadioButton", "frame_15").t("Файл"),
            w("leFirmware_Write_File", "QLineEdit", "frame_15").t(""),
            w("btnFirmware_Write_Open", "QPushButton", "frame_15").t("Открыть"),
            w("frame_4", "QFrame", "frame_15"),
            w("label_34", "QLabel", "frame_4").t("Версия прошивки"),
            w("leFirmware_Write_Version_External", "QLineEdit", "frame_4").t("?").ro(),
            w("rbFirmwareBundle", "QRadioButton", "frame_15").t("Встроенная прошивка"),
            w("frame_17", "QFrame", "pageWriteFirmware"),
            w("label_39", "QLabel", "frame_17").t("Версия прошивки"),
            w("leFirmware_Write_Version_Internal", "QLineEdit", "frame_17").t("?").ro(),
            w("label_40", "QLabel", "pageWriteFirmware").t("Включение загрузчика"),
            w("pbFirmware_Write_BootloaderOn", "QProgressBar", "pageWriteFirmware").range(0, 16),
            w("label_36", "QLabel", "pageWriteFirmware").t("Процесс загрузки прошивки"),
            w("pbFirmware_Write_WriteProcess", "QProgressBar", "pageWriteFirmware").range(0, 128),
            w("label_37", "QLabel", "pageWriteFirmware").t("Процесс проверки прошивки"),
            w("pbFirmware_Write_ReadProcess", "QProgressBar", "pageWriteFirmware").range(0, 128),
            w("label_41", "QLabel", "pageWriteFirmware").t("Выключение загрузчика"),
            w("pbFirmware_Write_BootloaderOff", "QProgressBar", "pageWriteFirmware").range(0, 16),

            // Sound page.
            w("stackedCmdPage6", "QWidget", "stackedCmd"),
            w("groupBox_6", "QGroupBox", "stackedCmdPage6").t("Источник звука в домофон"),
            w("frame_6", "QFrame", "groupBox_6"),
            w("label_6", "QLabel", "frame_6").t("Порт звука"),
            w("sbServicePort", "QSpinBox", "frame_6").range(1, 65534).val(5758),
            w("lFreq", "QLabel", "frame_6").t("Частота дискретизации"),
            w("cbFreq", "QComboBox", "frame_6"),
            w("lFreq2", "QLabel", "frame_6").t("Гц"),
            w("frame_8", "QFrame", "groupBox_6"),
            w("rbSndSource_Dev", "QRadioButton", "frame_8").t("Устройство ввода звука"),
            w("cbSndSource_Devices", "QComboBox", "frame_8").disabled(),
            w("hsInput", "QSlider", "frame_8").range(0, 100).disabled(),
            w("frame_7", "QFrame", "groupBox_6"),
            w("rbSndSource_File", "QRadioButton", "frame_7").t("Файл"),
            w("leFileName", "QLineEdit", "frame_7").t("").disabled(),
            w("btnOpenWAV", "QPushButton", "frame_7").t("...").disabled(),
            w("label_4", "QLabel", "stackedCmdPage6").t("Устройство воспроизведения"),
            w("cbSndTarget_Devices", "QComboBox", "stackedCmdPage6"),
            w("tabWidget", "QTabWidget", "stackedCmdPage6"),
            w("tab", "QWidget", "tabWidget"),
            w("frame_9", "QFrame", "tab"),
            w("cbInputShow", "QCheckBox", "frame_9").t("Показывать"),
            w("label_2", "QLabel", "tab").t("Частота"),
            w("sbInputFreq", "QSpinBox", "tab").range(160, 128000).val(8000),
            w("tbInputOK", "QToolButton", "tab").t("OK"),
            w("frInput", "QFrame", "tab"),
            w("tab_2", "QWidget", "tabWidget"),
            w("frame_11", "QFrame", "tab_2"),
            w("cbOutputShow", "QCheckBox", "frame_11").t("Показывать"),
            w("label_46", "QLabel", "tab_2").t("Частота"),
            w("sbOutputFreq", "QSpinBox", "tab_2").range(160, 128000).val(8000),
            w("tbOutputOK", "QToolButton", "tab_2").t("OK"),
            w("frOutput", "QFrame", "tab_2"),

            // Registration group.
            w("groupBox_3", "QGroupBox", "frInfo").t("Регистрация"),
            w("label_11", "QLabel", "groupBox_3").t("IP домофона"),
            w("leDeviceIP", "QLineEdit", "groupBox_3").t("").ro(),
            w("label_13", "QLabel", "groupBox_3").t("Порт управления"),
            w("leDevicePort", "QLineEdit", "groupBox_3").t("").ro(),
            w("label", "QLabel", "groupBox_3").t("ID"),
            w("leDeviceID", "QLineEdit", "groupBox_3").t("").ro(),
            w("label_3", "QLabel", "groupBox_3").t("ПИН"),
            w("lePassword", "QLineEdit", "groupBox_3").t("").ro(),
            w("label_15", "QLabel", "groupBox_3").t("Версия протокола"),
            w("leProtoVer", "QLineEdit", "groupBox_3").t("").ro(),
            w("label_8", "QLabel", "groupBox_3").t("Тип и версия"),
            w("leFirmwareVersion", "QLineEdit", "groupBox_3").t("").ro(),
            w("label_12", "QLabel", "groupBox_3").t("Дата и время"),
            w("leDateTime", "QLineEdit", "groupBox_3").t("").ro(),

            // Status group: display only.
            w("groupBox_5", "QGroupBox", "frInfo").t("Состояние"),
            w("cbCall", "QCheckBox", "groupBox_5").t("разговор").disabled(),
            w("cbMicrophone", "QCheckBox", "groupBox_5").t("микрофон").disabled(),
            w("cbSpeaker", "QCheckBox", "groupBox_5").t("динамик").disabled(),
            w("cbSensor1", "QCheckBox", "groupBox_5").t("кнопка").disabled(),
            w("cbSensor2", "QCheckBox", "groupBox_5").t("датчик1").disabled(),
            w("cbSensor3", "QCheckBox", "groupBox_5").t("датчик2").disabled(),
            w("cbRelay1", "QCheckBox", "groupBox_5").t("реле1").disabled(),
            w("cbRelay2", "QCheckBox", "groupBox_5").t("реле2").disabled(),
            w("cbRelay3", "QCheckBox", "groupBox_5").t("реле3").disabled(),

            // Events group.
            w("groupBox_4", "QGroupBox", "frInfo").t("События"),
            w("cbFirst", "QCheckBox", "groupBox_4").t("Сначала новые события").on(),
            w("btnClearLog", "QPushButton", "groupBox_4").t("Очистить"),
            w("listEvents", "QListWidget", "groupBox_4"),
    };
}

// Flattened widget order of a layout, descending into nested layouts but not
// into child widgets.
void collectLayoutWidgets(QLayout *layout, QStringList &names)
{
    // Walks the items in index order, so the names come out in the order the layout holds them.
    // For a grid that is the order of insertion and not necessarily the order on screen.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        // An item is a widget, a nested layout or a spacer. Spacers match neither branch and leave
        // no trace in the list, so stretches can be added to the form without disturbing the order
        // checks.
        if (item->widget())
            names << item->widget()->objectName();
        else if (item->layout())
            collectLayoutWidgets(item->layout(), names);
    }
}

} // namespace

// Stands outside the unnamed namespace because the macro specializes a Qt template at global
// scope, and before the test class because addColumn<Entry>() and QFETCH rely on the registration.
Q_DECLARE_METATYPE(Entry)

class FormTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() by name around each test function, and around each data
    // row of a function that has a table. Every row thus starts from an untouched form, and tests
    // may change widgets freely without restoring them.
    void init();
    void cleanup();

    // Qt Test pairs a function with the slot of the same name plus "_data", runs that one first to
    // fill the table, and then calls the function once per row. Renaming one of a pair without the
    // other breaks the link, and QFETCH then finds no data.
    void inventory_data();
    void inventory();
    void namesAreUnique();
    void windowProperties();
    void noHelpTextsOrShortcuts();
    void connectButton();
    void tabPages_data();
    void tabPages();
    void currentIndexes();
    void freqItems();
    void retranslateRestoresTexts();
    void gridPositions_data();
    void gridPositions();
    void layoutOrder_data();
    void layoutOrder();
    void layoutMetrics();
    void sizePoliciesAndSizes();
    void fontsAndLooks();
    void emptyTextsAndMasks();
    void otherCombosEmpty();
    void portBoxesClamp_data();
    void portBoxesClamp();
    void frequencyBoxesStep();
    void macMask_data();
    void macMask();
    void statusBoxesIgnoreClicks();
    void slotsMatchWidgets();

private:
    // Looks the widget up by name and type together, at any depth. A widget of the right name but
    // another class is reported as absent, and the warning says which type was asked for. The
    // result may be null, so callers verify it before use.
    template<typename T>
    T *find(const QString &name)
    {
        T *widget = window->findChild<T *>(name);
        if (!widget)
            qWarning("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
        return widget;
    }

    // Owns every widget of the form through Qt's parent-child tree. The Ui object holds only plain
    // pointers into that tree, and since members are destroyed in reverse order, declaring it
    // second makes it go before the widgets do.
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<Ui::MainWindow> ui;
};

// Puts the generated form on a bare QMainWindow, so that no code of the real window runs. What the
// tests then see, such as empty combo boxes and starting values, comes from the form alone.
void FormTest::init()
{
    window = std::make_unique<QMainWindow>();
    ui = std::make_unique<Ui::MainWindow>();
    ui->setupUi(window.get());
}

// Drops the Ui object first, so that its pointers never outlive the widgets they point to.
void FormTest::cleanup()
{
    ui.reset();
    window.reset();
}

// Makes one row per listed widget, so a wrong widget fails alone and the others are still checked.
void FormTest::inventory_data()
{
    QTest::addColumn<Entry>("entry");
    // The leading :: is needed: inside the class the plain name means the test slot inventory(),
    // which hides the free function that returns the table.
    for (const Entry &e : ::inventory())
        QTest::newRow(qPrintable(e.name)) << e;
}

// Checks one table row against the real widget: first what every widget has (class, container,
// enabled state), then whatever its kind adds. The casts pick the checks from the actual widget,
// so a row needs no field saying which of them apply.
void FormTest::inventory()
{
    QFETCH(Entry, entry);

    // Searches for QWidget rather than the expected class, so a widget of the wrong class is still
    // found and the next comparison reports both class names.
    QWidget *widget = window->findChild<QWidget *>(entry.name);
    QVERIFY2(widget, qPrintable(entry.name));
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), entry.className);

    // Nearest ancestor that is one of the listed containers.
    QSet<QString> containers {"MainWindow"};
    // A container is any name used as a parent in the table. Building the set from the table means
    // there is no second list to keep in step with it.
    for (const Entry &e : ::inventory())
        containers.insert(e.parent);
    QWidget *ancestor = widget->parentWidget();
    // Steps over ancestors the table does not mention. A tab page, for instance, is a child of the
    // stacked widget that QTabWidget keeps inside itself, and leNetSet_DeviceIP lies within a
    // scroll area; the walk passes these and stops at stackedCmd and gbNetSet_Device.
    while (ancestor && !containers.contains(ancestor->objectName()))
        ancestor = ancestor->parentWidget();
    QVERIFY(ancestor);
    QCOMPARE(ancestor->objectName(), entry.parent);

    // Asks whether the widget would be enabled if the window were, taking in each ancestor below
    // the window. Pages of a tab widget that are not in front are hidden rather than disabled, so
    // their widgets still count as enabled.
    QCOMPARE(widget->isEnabledTo(window.get()), entry.enabled);

    // The casts cover the classes that show a text here: QAbstractButton stands for push, radio,
    // check and tool buttons alike. A text given for any other class ends in QFAIL, so that an
    // entry never looks checked when nothing was compared.
    if (entry.text.isValid()) {
        const QString expected = entry.text.toString();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            QCOMPARE(button->text(), expected);
        else if (auto *label = qobject_cast<QLabel *>(widget))
            QCOMPARE(label->text(), expected);
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            QCOMPARE(edit->text(), expected);
        else if (auto *group = qobject_cast<QGroupBox *>(widget))
            QCOMPARE(group->title(), expected);
        else
            QFAIL("text given for a widget without text");
    }

    // Runs for all buttons, listed as checked or not. As cbFirst alone carries on(), this also
    // asserts that the form preselects no radio button and ticks no other check box.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->isChecked(), entry.checked);

    // For leMAC the limit follows from the mask: six pairs of digits and five colons give 6 * 2 +
    // 5 = 17, and the leading ">" only turns letters to upper case without taking up a place.
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        // Closes the gap for line edits listed without a text, such as dsbSendDevicePassword: they
        // are expected to be empty instead of being passed over.
        if (!entry.text.isValid())
            QCOMPARE(edit->text(), QString());
        QCOMPARE(edit->isReadOnly(), entry.readOnly);
        QCOMPARE(edit->maxLength(), entry.maxLength);
        QCOMPARE(edit->inputMask(), entry.inputMask);
    }

    // The three kinds exclude one another, so a chain is enough. QSpinBox is no QAbstractSlider,
    // and QProgressBar, though it also has a range and a value, derives straight from QWidget.
    if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        QVERIFY2(entry.minimum.isValid(), "spin box without a range in the table");
        QCOMPARE(spin->minimum(), entry.minimum.toInt());
        QCOMPARE(spin->maximum(), entry.maximum.toInt());
        QCOMPARE(spin->value(), entry.value.toInt());
    } else if (auto *slider = qobject_cast<QAbstractSlider *>(widget)) {
        QCOMPARE(slider->minimum(), entry.minimum.toInt());
        QCOMPARE(slider->maximum(), entry.maximum.toInt());
        QCOMPARE(slider->value(), entry.value.toInt());
        QCOMPARE(slider->orientation(), Qt::Horizontal);
    } else if (auto *bar = qobject_cast<QProgressBar *>(widget)) {
        QCOMPARE(bar->minimum(), entry.minimum.toInt());
        QCOMPARE(bar->maximum(), entry.maximum.toInt());
        // Fixed at 0 instead of taken from the table. A progress bar that was never given a value
        // rests one below its minimum, at -1, and shows no percentage, so this asserts that the
        // form sets the value explicitly.
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->format(), QStringLiteral("%p%"));
        QCOMPARE(bar->alignment(), Qt::AlignCenter);
        QVERIFY(bar->isTextVisible());
    }
}

// findChild() returns only one match, so with two widgets of the same name the other tests would
// look at one of them and never notice the second. This test is what lets them rely on lookup by
// name.
void FormTest::namesAreUnique()
{
    for (const Entry &e : ::inventory())
        QVERIFY2(window->findChildren<QWidget *>(e.name).size() == 1, qPrintable(e.name));
}

void FormTest::windowProperties()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    // The size is read before the window is shown; afterwards the platform's window manager could
    // change it.
    QCOMPARE(window->size(), QSize(1108, 773));
    QCOMPARE(window->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(window->windowTitle(), QStringLiteral("Dormikon Конфигуратор"));
    QVERIFY(!window->isDockNestingEnabled());
    QVERIFY(!window->unifiedTitleAndToolBarOnMac());
    QCOMPARE(window->centralWidget(), ui->centralWidget);
    QCOMPARE(ui->centralWidget->layout(), ui->verticalLayout_11);

    // menuWidget() only reports what exists, whereas menuBar() and statusBar() of QMainWindow
    // create the bar when there is none. Calling those here would bring about the very objects
    // whose absence is being checked.
    QVERIFY(!window->menuWidget());
    QVERIFY(window->findChildren<QMenuBar *>().isEmpty());
    QVERIFY(window->findChildren<QToolBar *>().isEmpty());
    QVERIFY(window->findChildren<QStatusBar *>().isEmpty());
}

void FormTest::noHelpTextsOrShortcuts()
{
    // Goes through all descendants, including the helper widgets Qt creates inside tab widgets,
    // scroll areas and spin boxes, and not just the widgets in the table.
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        const QString name = widget->objectName();
        QVERIFY2(widget->toolTip().isEmpty(), qPrintable(name));
        QVERIFY2(widget->statusTip().isEmpty(), qPrintable(name));
        QVERIFY2(widget->whatsThis().isEmpty(), qPrintable(name));
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            // Both conditions are needed: the form has tool buttons of its own, tbInputOK and
            // tbOutputOK, and they must pass the checks below. Only the shortcut and icon checks
            // are skipped for the arrows; the three help texts were checked already.
            if (qobject_cast<QToolButton *>(widget) && name.startsWith(QLatin1String("qt_")))
                continue; // the tab bar's own scroll arrows
            // An ampersand in a button's caption creates a shortcut by itself, so this also
            // catches a caption in which one was typed by mistake.
            QVERIFY2(button->shortcut().isEmpty(), qPrintable(name));
            QVERIFY2(button->icon().isNull(), qPrintable(name));
        }
    }
}

void FormTest::connectButton()
{
    QPushButton *button = ui->btnConnect;
    QVERIFY(button->isCheckable());
    QVERIFY(button->isDefault());
    QVERIFY(button->autoDefault());
    QVERIFY(!button->isFlat());
    QCOMPARE(button->iconSize(), QSize(24, 24));
    QCOMPARE(button->font().pointSize(), 12);
    QCOMPARE(int(button->font().weight()), int(QFont::Normal));
    QVERIFY(!button->font().bold());

    // The only default button of the window.
    for (QPushButton *other : window->findChildren<QPushButton *>())
        QVERIFY2(other == button || !other->isDefault(), qPrintable(other->objectName()));
}

// The two lists of a row run in parallel: the title at an index belongs to the page at the same
// index. They must have equal length, since the test checks only the number of pages against the
// tab widget.
void FormTest::tabPages_data()
{
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("stackedCmd") << "stackedCmd" << QStringList {"pageControl",  "pageNetSettings",
                                                                "pageMAC",      "pageQueryVersion",
                                                                "pageFirmware", "stackedCmdPage6"}
                                << QStringList {"Управление",
                                                "Сетевые настройки",
                                                "Изменяемый MAC адрес",
                                                "Тип и версия оборудования",
                                                "Прошивка",
                                                "Источники звука"};
    QTest::newRow("tabWidget_11") << "tabWidget_11"
                                  << QStringList {"gbNetSet_Device", "gbNetSet_Server",
                                                  "gbNetSet_Mode"}
                                  << QStringList {"Сетевые настройки", "Dormikon Сервер",
                                                  "Режимы работы"};
    QTest::newRow("tabWidget") << "tabWidget" << QStringList {"tab", "tab_2"}
                               << QStringList {"Звук в домофон", "Звук от домофона"};
}

void FormTest::tabPages()
{
    QFETCH(QString, tabs);
    QFETCH(QStringList, pages);
    QFETCH(QStringList, titles);

    auto *tabWidget = find<QTabWidget>(tabs);
    QVERIFY(tabWidget);
    // Must come before the loop: with fewer tabs than expected, widget(i) would return null and
    // the loop would call objectName() on it.
    QCOMPARE(tabWidget->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i) {
        QCOMPARE(tabWidget->widget(i)->objectName(), pages.at(i));
        QCOMPARE(tabWidget->tabText(i), titles.at(i));
    }
}

// The numbers are positions in the page lists of tabPages_data(): 5 is stackedCmdPage6, the sound
// page, and 2 is gbNetSet_Mode. Inserting or moving a page shifts them. These are the pages the
// form itself opens on; as the MAC page is not among them, macMask() has to switch to it.
void FormTest::currentIndexes()
{
    QCOMPARE(ui->stackedCmd->currentIndex(), 5);
    QCOMPARE(ui->tabWidget_11->currentIndex(), 2);
    QCOMPARE(ui->swFirmware->currentIndex(), 1);
    QCOMPARE(ui->tabWidget->currentIndex(), 0);

    // swFirmware is a QStackedWidget without tab titles, so tabPages() does not cover it and its
    // two pages are compared by pointer here. Index 1, the current one, is the writing page.
    QCOMPARE(ui->swFirmware->count(), 2);
    QCOMPARE(ui->swFirmware->widget(0), ui->pageReadFirmware);
    QCOMPARE(ui->swFirmware->widget(1), ui->pageWriteFirmware);
}

// The position of each rate matters as well as its text, since retranslateUi() puts the texts back
// by index.
void FormTest::freqItems()
{
    const QStringList expected {"8000", "24000", "48000"};
    QCOMPARE(ui->cbFreq->count(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ui->cbFreq->itemText(i), expected.at(i));
    QCOMPARE(ui->cbFreq->currentIndex(), 0);
    QCOMPARE(ui->cbFreq->currentText(), QStringLiteral("8000"));
}

void FormTest::retranslateRestoresTexts()
{
    // Items 0 and 2 are changed and item 1 is left alone, so the checks below see both a text that
    // was restored and one that had to stay as it was.
    ui->cbFreq->setItemText(0, "x");
    ui->cbFreq->setItemText(2, "y");
    ui->btnConnect->setText("x");
    ui->stackedCmd->setTabText(3, "x");
    ui->tabWidget_11->setTabText(1, "x");
    ui->leListenAddress->setText("10.0.0.1");
    window->setWindowTitle("x");

    ui->retranslateUi(window.get());

    // Still three items: the texts are replaced in place. Had they been appended, the count would
    // have grown to six.
    QCOMPARE(ui->cbFreq->count(), 3);
    QCOMPARE(ui->cbFreq->itemText(0), QStringLiteral("8000"));
    QCOMPARE(ui->cbFreq->itemText(1), QStringLiteral("24000"));
    QCOMPARE(ui->cbFreq->itemText(2), QStringLiteral("48000"));
    QCOMPARE(ui->btnConnect->text(), QStringLiteral("Подключить"));
    QCOMPARE(ui->stackedCmd->tabText(3), QStringLiteral("Тип и версия оборудования"));
    QCOMPARE(ui->tabWidget_11->tabText(1), QStringLiteral("Dormikon Сервер"));
    QCOMPARE(ui->leListenAddress->text(), QStringLiteral("192.168.0.127"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Dormikon Конфигуратор"));
}

// Positions are relative to the layout of the widget's direct parent, which is why the same row
// and column turn up again under each heading of the table. For example, leListenAddress and
// label_20 are both at 0, 0, but in different frames.
void FormTest::gridPositions_data()
{
    // column -1 in a form layout means the row spans both columns; in a form
    // layout column 0 is the label, column 1 the field.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    // Compared for grids only. In a form layout the role tells whether a row is spanned, so the 2
    // given for lMAC_Error merely describes it.
    QTest::addColumn<int>("columnSpan");

    struct P
    {
        const char *name;
        int row, column, span;
    };
    // The spans tie rows together: cbNetSet_DeviceRele1Emergency at 1, 0 with span 8 takes up
    // columns 0 to 7, and so reaches across columns 5 and 6, where label_45 and its spin box stand
    // further down. Rows may also be left out, as row 2 is between frame_4 and rbFirmwareBundle.
    const P positions[] = {
            // Listening address frame.
            {"leListenAddress", 0, 0, 1},
            {"label_14", 0, 1, 1},
            {"sbListenPort", 0, 2, 1},
            {"cbRouting", 1, 0, 1},
            // Local ports (form).
            {"lLocalCmd", 0, 0, 1},
            {"sbLocalCmd", 0, 1, 1},
            {"lLocalSnd", 1, 0, 1},
            {"sbLocalSnd", 1, 1, 1},
            {"label_10", 2, 0, 1},
            {"hsOutput", 2, 1, 1},
            // Control page.
            {"label_20", 0, 0, 1},
            {"cbControl_Call", 0, 1, 1},
            {"cbControl_Call_Clear", 0, 3, 1},
            {"label_21", 1, 0, 1},
            {"cbControl_Speaker", 1, 1, 1},
            {"cbControl_Speaker_Clear", 1, 3, 1},
            {"label_22", 2, 0, 1},
            {"cbControl_Microphone", 2, 1, 1},
            {"cbControl_Microphone_Clear", 2, 3, 1},
            {"label_23", 3, 0, 1},
            {"cbControl_Relay1", 3, 1, 1},
            {"sbControl_Relay1_Value", 3, 2, 1},
            {"cbControl_Relay1_Clear", 3, 3, 1},
            {"label_26", 4, 0, 1},
            {"cbControl_Relay2", 4, 1, 1},
            {"sbControl_Relay2_Value", 4, 2, 1},
            {"cbControl_Relay2_Clear", 4, 3, 1},
            {"label_28", 5, 0, 1},
            {"cbControl_Relay3", 5, 1, 1},
            {"sbControl_Relay3_Value", 5, 2, 1},
            {"cbControl_Relay3_Clear", 5, 3, 1},
            // Network settings, device tab.
            {"lNetSet_DeviceIP", 0, 0, 1},
            {"leNetSet_DeviceIP", 0, 1, 1},
            {"lNetSet_DeviceSubnet", 1, 0, 1},
            {"leNetSet_DeviceSubnet", 1, 1, 1},
            {"lNetSet_DeviceRouter", 2, 0, 1},
            {"leNetSet_DeviceRouter", 2, 1, 1},
            {"lNetSet_DevicePort", 3, 0, 1},
            {"sbNetSet_DevicePort", 3, 1, 1},
            {"lNetSet_DeviceSndPort", 4, 0, 1},
            {"sbNetSet_DeviceSndPort", 4, 1, 1},
            {"label_24", 5, 0, 1},
            {"sbNetSet_DeviceNumber", 5, 1, 1},
            {"label_25", 6, 0, 1},
            {"sbNetSet_DevicePassword", 6, 1, 1},
            {"label_9", 6, 2, 1},
            // Server tab.
            {"lNetSet_ServerIP", 0, 0, 1},
            {"leNetSet_ServerIP", 0, 1, 1},
            {"label_27", 1, 0, 1},
            {"sbNetSet_ServerPort", 1, 1, 1},
            {"label_19", 2, 0, 1},
            {"sbNetSet_ServerTimeout", 2, 1, 1},
            {"label_47", 3, 0, 1},
            {"cbNetSet_Device_CallTimeout", 3, 1, 1},
            {"label_48", 3, 2, 1},
            {"sbNetSet_Device_CallTimeout", 3, 3, 1},
            // Mode tab.
            {"label_29", 0, 0, 1},
            {"cbNetSet_DeviceRele1", 0, 1, 1},
            {"cbNetSet_DeviceRele1Emergency", 1, 0, 8},
            {"label_30", 2, 0, 1},
            {"cbNetSet_DeviceRele2", 2, 1, 1},
            {"label_31", 3, 0, 1},
            {"cbNetSet_DeviceRele3", 3, 1, 1},
            {"lNetSet_Device_MicrophoneVolume", 4, 0, 1},
            {"sbNetSet_Device_MicrophoneVolume", 4, 1, 1},
            {"lNetSet_Device_SpeakerVolume", 5, 0, 1},
            {"sbNetSet_Device_SpeakerVolume", 5, 1, 1},
            {"label_7", 6, 0, 1},
            {"cbNetSet_Device_EchoLimit", 6, 1, 1},
            {"label_45", 6, 5, 1},
            {"sbNetSet_Device_EchoLimit", 6, 6, 1},
            {"label_33", 7, 0, 1},
            {"sbNetSet_Device_EchoTimeout", 7, 1, 1},
            {"label_42", 8, 0, 1},
            {"cbNetSet_Device_NoiseLimit", 8, 1, 1},
            {"label_44", 8, 5, 1},
            {"sbNetSet_Device_NoiseLimit", 8, 6, 1},
            {"label_43", 9, 0, 1},
            {"sbNetSet_Device_NoiseTimeout", 9, 1, 1},
            // MAC and version pages (forms).
            {"label_32", 0, 0, 1},
            {"leMAC", 0, 1, 1},
            {"lMAC_Error", 1, -1, 2},
            {"label_16", 0, 0, 1},
            {"leFirmwareVersion2", 0, 1, 1},
            {"label_17", 1, 0, 1},
            {"leProcessorModel2", 1, 1, 1},
            {"label_18", 2, 0, 1},
            {"leSerialNumber2", 2, 1, 1},
            // Firmware file frame.
            {"rbFirmwareFile", 0, 0, 1},
            {"leFirmware_Write_File", 0, 1, 1},
            {"btnFirmware_Write_Open", 0, 2, 1},
            {"frame_4", 1, 0, 3},
            {"rbFirmwareBundle", 3, 0, 3},
            // Registration (form, row 0 empty).
            {"label_11", 1, 0, 1},
            {"leDeviceIP", 1, 1, 1},
            {"label_13", 2, 0, 1},
            {"leDevicePort", 2, 1, 1},
            {"label", 3, 0, 1},
            {"leDeviceID", 3, 1, 1},
            {"label_3", 4, 0, 1},
            {"lePassword", 4, 1, 1},
            {"label_15", 5, 0, 1},
            {"leProtoVer", 5, 1, 1},
            {"label_8", 6, 0, 1},
            {"leFirmwareVersion", 6, 1, 1},
            {"label_12", 7, 0, 1},
            {"leDateTime", 7, 1, 1},
            // Status grid (row 1 empty).
            {"cbCall", 0, 0, 1},
            {"cbMicrophone", 0, 1, 1},
            {"cbSpeaker", 0, 2, 1},
            {"cbSensor1", 2, 0, 1},
            {"cbSensor2", 2, 1, 1},
            {"cbSensor3", 2, 2, 1},
            {"cbRelay1", 3, 0, 1},
            {"cbRelay2", 3, 1, 1},
            {"cbRelay3", 3, 2, 1},
    };
    for (const P &p : positions)
        QTest::newRow(p.name) << QString::fromLatin1(p.name) << p.row << p.column << p.span;
}

// Finds the layout through the widget's parent, then asks it for the position in the terms of its
// kind. One table can therefore serve grids and forms alike, and any other kind of layout is an
// error in the table or the form.
void FormTest::gridPositions()
{
    QFETCH(QString, name);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, columnSpan);

    QWidget *widget = find<QWidget>(name);
    QVERIFY(widget);
    // Takes the direct parent, not the listed container. For the network settings that is the
    // content widget of the scroll area, which is where the grid is set.
    QLayout *layout = widget->parentWidget()->layout();
    QVERIFY(layout);

    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        const int index = grid->indexOf(widget);
        // indexOf() looks only at the layout's own items. A widget that has been moved into a
        // layout nested in the grid gives -1 and fails here, before the index is used.
        QVERIFY(index >= 0);
        int r, c, rs, cs;
        grid->getItemPosition(index, &r, &c, &rs, &cs);
        QCOMPARE(r, row);
        QCOMPARE(c, column);
        // No listed widget spans more than one row, so the row span has no column in the table.
        QCOMPARE(rs, 1);
        QCOMPARE(cs, columnSpan);
    } else if (auto *form = qobject_cast<QFormLayout *>(layout)) {
        // If the widget is not in the form, getWidgetPosition() sets the row to -1 and leaves the
        // role unwritten. The row must therefore be compared first: that comparison then fails and
        // returns before the role is read.
        int r = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(widget, &r, &role);
        QCOMPARE(r, row);
        // Column 0 maps to the label and 1 to the field; anything else means the row is spanned.
        // The table uses -1 for that, as in lMAC_Error at row 1.
        const QFormLayout::ItemRole expected = column == 0 ? QFormLayout::LabelRole
                : column == 1                              ? QFormLayout::FieldRole
                                                           : QFormLayout::SpanningRole;
        QCOMPARE(role, expected);
    } else {
        QFAIL("widget is not in a grid or form layout");
    }
}

// Each list gives a relative order, not the full contents: other widgets may stand between the
// named ones without failing the test. Add a name here when its place matters.
void FormTest::layoutOrder_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QStringList>("order");

    QTest::newRow("centralWidget") << "centralWidget" << QStringList {"frWork", "frInfo"};
    QTest::newRow("frWork") << "frWork" << QStringList {"groupBox", "groupBox_2"};
    QTest::newRow("frInfo") << "frInfo" << QStringList {"groupBox_3", "groupBox_5", "groupBox_4"};
    QTest::newRow("groupBox") << "groupBox"
                              << QStringList {"rbListen", "rbAddress", "frame_2",  "frame_3",
                                              "line",     "lLocal",    "frame_14", "btnConnect"};
    QTest::newRow("frame_3") << "frame_3" << QStringList {"rbID", "sbListedID"};
    QTest::newRow("groupBox_2") << "groupBox_2"
                                << QStringList {"labelInfo", "stackedCmd", "frCommand"};
    QTest::newRow("frCommand") << "frCommand"
                               << QStringList {"btnExecute",          "btnCancel",
                                               "lSendDeviceID",       "sbSendDeviceID",
                                               "lSendDevicePassword", "dsbSendDevicePassword",
                                               "cbLoopback"};
    QTest::newRow("pageControl") << "pageControl" << QStringList {"frame_12", "btnControlCLear"};
    QTest::newRow("pageNetSettings")
            << "pageNetSettings" << QStringList {"frame_10", "line_2", "tabWidget_11"};
    QTest::newRow("frame_10") << "frame_10"
                              << QStringList {"rbReadNetSettings", "rbWriteNetSettings"};
    QTest::newRow("pageFirmware") << "pageFirmware"
                                  << QStringList {"frame_13", "line_3", "swFirmware"};
    QTest::newRow("frame_13") << "frame_13" << QStringList {"rbFirmware_Read", "rbFirmware_Write"};
    QTest::newRow("pageReadFirmware") << "pageReadFirmware"
                                      << QStringList {"label_35", "pbFirmware_Read_ReadProcess",
                                                      "frame_16", "btnFirmware_Read_SaveAs"};
    QTest::newRow("frame_16") << "frame_16" << QStringList {"label_38", "leFirmware_Read_Version"};
    QTest::newRow("pageWriteFirmware")
            << "pageWriteFirmware" << QStringList {"frame_15", "frame_17",
                                                   "label_40", "pbFirmware_Write_BootloaderOn",
                                                   "label_36", "pbFirmware_Write_WriteProcess",
                                                   "label_37", "pbFirmware_Write_ReadProcess",
                                                   "label_41", "pbFirmware_Write_BootloaderOff"};
    QTest::newRow("frame_4") << "frame_4"
                             << QStringList {"label_34", "leFirmware_Write_Version_External"};
    QTest::newRow("frame_17") << "frame_17"
                              << QStringList {"label_39", "leFirmware_Write_Version_Internal"};
    QTest::newRow("stackedCmdPage6")
            << "stackedCmdPage6"
            << QStringList {"groupBox_6", "label_4", "cbSndTarget_Devices", "tabWidget"};
    QTest::newRow("groupBox_6") << "groupBox_6" << QStringList {"frame_6", "frame_8", "frame_7"};
    QTest::newRow("frame_6") << "frame_6"
                             << QStringList {"label_6", "sbServicePort", "lFreq", "cbFreq",
                                             "lFreq2"};
    QTest::newRow("frame_8") << "frame_8"
                             << QStringList {"rbSndSource_Dev", "cbSndSource_Devices", "hsInput"};
    QTest::newRow("frame_7") << "frame_7"
                             << QStringList {"rbSndSource_File", "leFileName", "btnOpenWAV"};
    QTest::newRow("tab") << "tab"
                         << QStringList {"frame_9", "label_2", "sbInputFreq", "tbInputOK",
                                         "frInput"};
    QTest::newRow("tab_2") << "tab_2"
                           << QStringList {"frame_11", "label_46", "sbOutputFreq", "tbOutputOK",
                                           "frOutput"};
    QTest::newRow("groupBox_4") << "groupBox_4"
                                << QStringList {"cbFirst", "btnClearLog", "listEvents"};
}

// Flattens the container's layout into a list of names, replaces unlisted inner frames by what
// they contain, and then checks that the expected names occur in rising positions.
void FormTest::layoutOrder()
{
    QFETCH(QString, container);
    QFETCH(QStringList, order);

    QWidget *widget = find<QWidget>(container);
    QVERIFY(widget);
    QVERIFY(widget->layout());
    QStringList names;
    collectLayoutWidgets(widget->layout(), names);
    // Unnamed-role frames in between are descended into, so the listed
    // widgets may sit one frame deeper (the events frame, for example).
    for (QWidget *child : widget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // A child that is itself in the expected list stays a single name, so frame_2 is not
        // opened up when groupBox is checked. Only children without a place in the list, but with
        // a layout of their own, are expanded.
        if (!order.contains(child->objectName()) && child->layout()) {
            // A direct child need not be in this layout at all, and then there is no position to
            // replace.
            const int at = names.indexOf(child->objectName());
            if (at >= 0) {
                QStringList inner;
                collectLayoutWidgets(child->layout(), inner);
                // Puts the inner names exactly where the frame stood, so the order across its
                // border is kept. With names a, X, b and X holding c, d, removing X at 1 and
                // inserting at 1 and 2 gives a, c, d, b.
                names.removeAt(at);
                for (int i = 0; i < inner.size(); ++i)
                    names.insert(at + i, inner.at(i));
            }
        }
    }
    // Starting at -1 lets one comparison catch both errors. A name that is missing has position
    // -1, which is never greater than the previous one, and a name that comes too early has a
    // position below it. For frame_6 the five names must lie at rising positions, with gaps
    // allowed.
    int previous = -1;
    for (const QString &name : order) {
        const int at = names.indexOf(name);
        QVERIFY2(at > previous, qPrintable(name + " in " + names.join(',')));
        previous = at;
    }
}

void FormTest::layoutMetrics()
{
    // Assumes that the widget has a layout; it is used below only on widgets whose layout the form
    // sets.
    auto margins = [](QWidget *owner) { return owner->layout()->contentsMargins(); };

    QCOMPARE(margins(ui->centralWidget), QMargins(4, 4, 4, 4));
    QCOMPARE(margins(ui->frame_14), QMargins(0, 0, 0, 0));
    // Confirms that the named member really is the layout in use on frame_14, so the spacings read
    // through it on the next lines are those of the local port rows.
    QCOMPARE(ui->formLayout_2, qobject_cast<QFormLayout *>(ui->frame_14->layout()));
    QCOMPARE(ui->formLayout_2->horizontalSpacing(), 4);
    QCOMPARE(ui->formLayout_2->verticalSpacing(), 4);

    QCOMPARE(margins(ui->frame_12), QMargins(4, 4, 4, 4));
    QVERIFY(qobject_cast<QGridLayout *>(ui->frame_12->layout()));

    for (QWidget *page : {ui->pageMAC, ui->pageQueryVersion}) {
        auto *form = qobject_cast<QFormLayout *>(page->layout());
        QVERIFY2(form, qPrintable(page->objectName()));
        QCOMPARE(form->contentsMargins(), QMargins(4, 4, 4, 4));
        QCOMPARE(form->horizontalSpacing(), 4);
        QCOMPARE(form->verticalSpacing(), 4);
    }

    auto *registration = qobject_cast<QFormLayout *>(ui->groupBox_3->layout());
    QVERIFY(registration);
    QCOMPARE(registration->contentsMargins(), QMargins(4, 4, 4, 4));
    QCOMPARE(registration->horizontalSpacing(), 4);
    QCOMPARE(registration->verticalSpacing(), 4);
    // The growth policy a QFormLayout starts with depends on the widget style, so the form has to
    // set it to look the same on each platform.
    QCOMPARE(registration->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
    // Eight rows, numbered 0 to 7. Row 0 is kept empty, as the two checks below show, and the
    // seven labelled rows from label_11 to label_12 fill 1 to 7, matching gridPositions_data().
    QCOMPARE(registration->rowCount(), 8);
    QVERIFY(!registration->itemAt(0, QFormLayout::LabelRole));
    QVERIFY(!registration->itemAt(0, QFormLayout::FieldRole));

    auto *status = qobject_cast<QGridLayout *>(ui->groupBox_5->layout());
    QVERIFY(status);
    QCOMPARE(status->contentsMargins(), QMargins(4, 4, 4, 4));
    // Row 1 is left free between the call, microphone and speaker boxes in row 0 and the sensors
    // in row 2, in all three columns.
    for (int column = 0; column < 3; ++column)
        QVERIFY(!status->itemAtPosition(1, column));

    QCOMPARE(ui->frame_4->layout()->contentsMargins().left(), 48);
    QCOMPARE(ui->frame_17->layout()->contentsMargins().left(), 48);

    // Each settings tab scrolls its grid.
    for (QWidget *tab : {ui->gbNetSet_Device, ui->gbNetSet_Server, ui->gbNetSet_Mode}) {
        const auto areas = tab->findChildren<QScrollArea *>();
        // Checked before first() is called below, since first() on an empty list is not allowed.
        QCOMPARE(areas.size(), 1);
        QCOMPARE(areas.first()->frameShape(), QFrame::NoFrame);
        QVERIFY(areas.first()->widgetResizable());
        // The grid belongs to the widget inside the scroll area and not to the tab, which is why
        // the inventory test has to climb past unlisted ancestors for these fields.
        QVERIFY(qobject_cast<QGridLayout *>(areas.first()->widget()->layout()));
    }

    // The waveform frames get their display (and a layout) from the window.
    QVERIFY(!ui->frInput->layout());
    // A widget takes only one layout: if the form gave these frames one, a later setLayout() would
    // be refused with a warning.
    QVERIFY(!ui->frOutput->layout());
}

void FormTest::sizePoliciesAndSizes()
{
    // Joins both directions in a pair, so one comparison covers them and the results can be
    // compared with qMakePair() of the expected policies.
    auto policy = [](QWidget *w) {
        return qMakePair(w->sizePolicy().horizontalPolicy(), w->sizePolicy().verticalPolicy());
    };
    using P = QSizePolicy;

    QCOMPARE(policy(ui->groupBox), qMakePair(P::Maximum, P::Minimum));
    QCOMPARE(ui->frInfo->sizePolicy().verticalPolicy(), P::Fixed);
    QCOMPARE(ui->groupBox_3->sizePolicy().horizontalPolicy(), P::Maximum);
    QCOMPARE(ui->groupBox_5->sizePolicy().horizontalPolicy(), P::Maximum);
    QCOMPARE(ui->groupBox_3->minimumWidth(), 260);

    for (QWidget *label :
         {ui->label_20, ui->label_21, ui->label_22, ui->label_23, ui->label_26, ui->label_28})
        QVERIFY2(label->sizePolicy().horizontalPolicy() == P::Fixed,
                 qPrintable(label->objectName()));
    // The list type is written out because the members have different pointer types, combo boxes,
    // spin boxes, buttons and more, from which the compiler cannot deduce a common one. The label
    // list above needs no such help, being all QLabel pointers.
    for (QWidget *fixed : std::initializer_list<QWidget *> {
                 ui->cbControl_Call, ui->cbControl_Speaker, ui->cbControl_Microphone,
                 ui->cbControl_Relay1, ui->cbControl_Relay2, ui->cbControl_Relay3,
                 ui->sbControl_Relay1_Value, ui->sbControl_Relay2_Value, ui->sbControl_Relay3_Value,
                 ui->cbControl_Call_Clear, ui->cbControl_Speaker_Clear,
                 ui->cbControl_Microphone_Clear, ui->cbControl_Relay1_Clear,
                 ui->cbControl_Relay2_Clear, ui->cbControl_Relay3_Clear, ui->btnControlCLear,
                 ui->leMAC, ui->hsInput})
        QVERIFY2(policy(fixed) == qMakePair(P::Fixed, P::Fixed), qPrintable(fixed->objectName()));

    for (QWidget *field : {ui->leFirmwareVersion2, ui->leProcessorModel2, ui->leSerialNumber2}) {
        QCOMPARE(policy(field), qMakePair(P::Fixed, P::Fixed));
        // With a fixed horizontal policy the field takes its size hint and never stretches; the
        // minimum width keeps it from becoming narrower than 146 pixels when that hint is smaller.
        QCOMPARE(field->minimumWidth(), 146);
    }

    for (QFrame *frame : {ui->frInput, ui->frOutput}) {
        // These frames are empty in the form, so it is the expanding policy and not their contents
        // that gives them the spare height of the tab.
        QCOMPARE(frame->sizePolicy().verticalPolicy(), P::Expanding);
        QCOMPARE(frame->frameShape(), QFrame::Box);
        QCOMPARE(frame->frameShadow(), QFrame::Raised);
    }

    QCOMPARE(ui->btnOpenWAV->maximumWidth(), 32);
    QCOMPARE(ui->btnOpenWAV->iconSize(), QSize(16, 16));
    QVERIFY(!ui->btnOpenWAV->isFlat());
}

void FormTest::fontsAndLooks()
{
    QVERIFY(ui->labelInfo->font().bold());
    // An exact comparison: AlignCenter is the horizontal and the vertical centre flag together,
    // and both must be set with nothing else.
    QCOMPARE(ui->labelInfo->alignment(), Qt::AlignCenter);

    QVERIFY(!ui->lMAC_Error->font().bold());
    QCOMPARE(ui->lMAC_Error->styleSheet(), QStringLiteral("color: red;"));
    QVERIFY(ui->lMAC_Error->wordWrap());

    QVERIFY(ui->label_12->font().italic());
    QVERIFY(ui->label_12->font().underline());

    // Tests only the horizontal flag, unlike the comparison for labelInfo above, so the vertical
    // alignment of these captions may be anything.
    for (QLabel *label : {ui->label_35, ui->label_40, ui->label_36, ui->label_37, ui->label_41})
        QVERIFY2(label->alignment() & Qt::AlignHCenter, qPrintable(label->objectName()));

    QCOMPARE(ui->stackedCmd->tabShape(), QTabWidget::Rounded);
    QVERIFY(ui->stackedCmd->usesScrollButtons());
    QCOMPARE(ui->swFirmware->frameShadow(), QFrame::Raised);
    // The separators are ordinary QFrame objects, and their class name in the inventory does not
    // tell them from other frames. Only the shape makes them lines.
    QCOMPARE(ui->line->frameShape(), QFrame::HLine);
    QCOMPARE(ui->line->frameShadow(), QFrame::Sunken);
    QCOMPARE(ui->line_2->frameShape(), QFrame::HLine);
    QCOMPARE(ui->line_3->frameShape(), QFrame::HLine);

    QCOMPARE(ui->hsInput->pageStep(), 10);
    QCOMPARE(ui->hsInput->tickPosition(), QSlider::NoTicks);
    QVERIFY(!ui->hsOutput->invertedAppearance());
    QVERIFY(!ui->leListenAddress->isClearButtonEnabled());

    for (QCheckBox *box :
         {ui->cbCall, ui->cbMicrophone, ui->cbSpeaker, ui->cbSensor1, ui->cbSensor2, ui->cbSensor3,
          ui->cbRelay1, ui->cbRelay2, ui->cbRelay3}) {
        // Checkable but never tristate: each box shows a plain yes or no. They are disabled for
        // the user, which statusBoxesIgnoreClicks() covers.
        QVERIFY2(box->isCheckable(), qPrintable(box->objectName()));
        QVERIFY2(!box->isTristate(), qPrintable(box->objectName()));
    }
}

void FormTest::emptyTextsAndMasks()
{
    // retranslateUi sets these to empty strings; nothing may be left over
    // from an earlier value.
    ui->leListenAddress->setInputMask("000");
    // The leftovers are planted on purpose, masks before texts. On a fresh form these properties
    // are empty anyway, so without this step the checks below would pass even if retranslateUi()
    // did nothing.
    ui->dsbSendDevicePassword->setInputMask("000");
    ui->sbNetSet_DevicePassword->setInputMask("000");
    ui->sbNetSet_Device_MicrophoneVolume->setSuffix(" x");
    ui->labelInfo->setText("x");
    ui->lMAC_Error->setText("x");
    ui->leFileName->setText("x");
    ui->dsbSendDevicePassword->setText("12");
    ui->sbNetSet_DevicePassword->setText("12");

    ui->retranslateUi(window.get());

    QCOMPARE(ui->leListenAddress->inputMask(), QString());
    QCOMPARE(ui->dsbSendDevicePassword->inputMask(), QString());
    QCOMPARE(ui->sbNetSet_DevicePassword->inputMask(), QString());
    QCOMPARE(ui->sbNetSet_Device_MicrophoneVolume->suffix(), QString());
    QCOMPARE(ui->labelInfo->text(), QString());
    QCOMPARE(ui->lMAC_Error->text(), QString());
    QCOMPARE(ui->leFileName->text(), QString());
    QCOMPARE(ui->dsbSendDevicePassword->text(), QString());
    QCOMPARE(ui->sbNetSet_DevicePassword->text(), QString());
    // The counterpart to the checks above: the one mask that the form really defines must come
    // through retranslation unchanged.
    QCOMPARE(ui->leMAC->inputMask(), QStringLiteral(">HH:HH:HH:HH:HH:HH;0"));
}

void FormTest::otherCombosEmpty()
{
    // Their items come from the window code, not from the form.
    for (QComboBox *combo : window->findChildren<QComboBox *>()) {
        // cbFreq is exempt because its three rates belong to the form, as freqItems() checks.
        // Giving any other combo box items in the form would fail here; the window code that fills
        // it would then add to them.
        if (combo != ui->cbFreq)
            QVERIFY2(combo->count() == 0, qPrintable(combo->objectName()));
    }
}

// The lower bound is the only thing that differs between the rows: the ID boxes and sbListenPort
// accept 0, the remaining ports begin at 1. The upper bound of 65534 is common to all. The
// inventory table repeats these ranges, so a change of bounds has to be made in both.
void FormTest::portBoxesClamp_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lowest");

    QTest::newRow("sbListenPort") << "sbListenPort" << 0;
    QTest::newRow("sbListedID") << "sbListedID" << 0;
    QTest::newRow("sbSendDeviceID") << "sbSendDeviceID" << 0;
    QTest::newRow("sbNetSet_DeviceNumber") << "sbNetSet_DeviceNumber" << 0;
    QTest::newRow("sbLocalCmd") << "sbLocalCmd" << 1;
    QTest::newRow("sbLocalSnd") << "sbLocalSnd" << 1;
    QTest::newRow("sbNetSet_DevicePort") << "sbNetSet_DevicePort" << 1;
    QTest::newRow("sbNetSet_DeviceSndPort") << "sbNetSet_DeviceSndPort" << 1;
    QTest::newRow("sbNetSet_ServerPort") << "sbNetSet_ServerPort" << 1;
    QTest::newRow("sbServicePort") << "sbServicePort" << 1;
}

// Tries to leave the range by each route: by code, by a step and by typing.
void FormTest::portBoxesClamp()
{
    QFETCH(QString, name);
    QFETCH(int, lowest);

    auto *spin = find<QSpinBox>(name);
    QVERIFY(spin);
    spin->setValue(65535);
    QCOMPARE(spin->value(), 65534);
    // At the top a step must stay put. With wrapping switched on it would jump to the lowest value
    // instead.
    spin->stepBy(1);
    QCOMPARE(spin->value(), 65534);
    spin->setValue(-1);
    QCOMPARE(spin->value(), lowest);
    // Tells the two groups of rows apart: 0 stays 0 where the range begins there, and becomes 1 in
    // the port boxes that begin at 1.
    spin->setValue(0);
    QCOMPARE(spin->value(), lowest);

    // Typed by the user: 65535 cannot be entered.
    window->show();
    // Keys are sent only once the window is really on screen, since showing a window takes effect
    // some time after show() returns.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    spin->setValue(lowest);
    // Selects the old number so that the first digit replaces it; otherwise the digits would be
    // added to what already stands in the box.
    spin->selectAll();
    QTest::keyClicks(spin, "65535");
    // Makes the box read its text now, without waiting for Enter or a change of focus. The check
    // that follows is loose on purpose: it does not matter whether the last digit was refused or
    // the number corrected, only that the value stays within the bound.
    spin->interpretText();
    QVERIFY(spin->value() <= 65534);
}

// The calls in the loop build on one another: from 8000 one step gives 8160, then 0 is raised to
// 160 and a step down stays there, then 200000 is cut to 128000 and a step up stays there. Both
// limits are multiples of the step, 1 * 160 and 800 * 160, so stepping from 8000, which is 50 *
// 160, can land exactly on either.
void FormTest::frequencyBoxesStep()
{
    for (QSpinBox *spin : {ui->sbInputFreq, ui->sbOutputFreq}) {
        QCOMPARE(spin->singleStep(), 160);
        QCOMPARE(spin->value(), 8000);
        spin->stepBy(1);
        QCOMPARE(spin->value(), 8160);
        spin->setValue(0);
        QCOMPARE(spin->value(), 160);
        spin->stepBy(-1);
        QCOMPARE(spin->value(), 160);
        spin->setValue(200000);
        QCOMPARE(spin->value(), 128000);
        spin->stepBy(1);
        QCOMPARE(spin->value(), 128000);
    }
    // The two timeouts move in steps of 100 and begin at 100, so the arrows give round hundreds up
    // to 3000. The thresholds run from 1 to 10 and keep the ordinary step of 1.
    QCOMPARE(ui->sbNetSet_Device_EchoTimeout->singleStep(), 100);
    QCOMPARE(ui->sbNetSet_Device_NoiseTimeout->singleStep(), 100);
    QCOMPARE(ui->sbNetSet_Device_EchoLimit->singleStep(), 1);
    QCOMPARE(ui->sbNetSet_Device_NoiseLimit->singleStep(), 1);
}

void FormTest::macMask_data()
{
    // The blank character of the mask is '0', so every position always shows
    // a hex digit and text() drops the zeros (typed or blank) while the
    // displayed text keeps them; the window works on the displayed text.
    QTest::addColumn<QString>("typed");
    // What displayText() returns: always all 17 characters, blanks shown as 0.
    QTest::addColumn<QString>("displayed");
    // What text() returns: the separators stay, while a place holding 0 vanishes. Its length
    // therefore varies and it cannot be cut into pairs by position.
    QTest::addColumn<QString>("text");

    QTest::newRow("lower case") << "a1b2c3d4e5f6"
                                << "A1:B2:C3:D4:E5:F6"
                                << "A1:B2:C3:D4:E5:F6";
    // Shows how the two texts part: the pair 0A shrinks to A and 50 to 5, and nothing in the
    // shorter form tells whether the zero stood before or after the remaining digit.
    QTest::newRow("zeros") << "0A1B2C3D4E50"
                           << "0A:1B:2C:3D:4E:50"
                           << "A:1B:2C:3D:4E:5";
    // A typed colon takes up no digit's place, so an address can be entered with or without
    // separators and gives the same result.
    QTest::newRow("colons typed") << "01:23:45:67:89:ab"
                                  << "01:23:45:67:89:AB"
                                  << "1:23:45:67:89:AB";
    // Eighteen digits are typed and twelve fit. The last six are dropped and do not overwrite
    // anything.
    QTest::newRow("too long") << "112233445566778899"
                              << "11:22:33:44:55:66"
                              << "11:22:33:44:55:66";
    // The third digit opens the second pair, whose other half stays blank and shows as 0, giving
    // C0. In text() only the C remains, followed by the separators of the four empty pairs.
    QTest::newRow("partial") << "abc"
                             << "AB:C0:00:00:00:00"
                             << "AB:C::::";
    // Characters the mask refuses do not move the cursor on. Without both z and the g, the digits
    // 1, 2 and 3 follow one another, giving 12 and 30.
    QTest::newRow("non-hex dropped") << "zz12g3"
                                     << "12:30:00:00:00:00"
                                     << "12:3::::";
    QTest::newRow("cyrillic dropped") << "аб12"
                                      << "12:00:00:00:00:00"
                                      << "12:::::";
    QTest::newRow("nothing") << ""
                             << "00:00:00:00:00:00"
                             << ":::::";
}

// Types each row's characters into the real line edit and compares both of its texts. Setting the
// text from code would not show how the cursor skips separators and refuses characters.
void FormTest::macMask()
{
    QFETCH(QString, typed);
    QFETCH(QString, displayed);
    QFETCH(QString, text);

    window->show();
    // The form opens on the sound page, so the MAC page has to be brought to the front before its
    // line edit can be shown and take the focus.
    ui->stackedCmd->setCurrentWidget(ui->pageMAC);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QLineEdit *edit = ui->leMAC;
    edit->setFocus();
    // A masked field always has all its places, so the cursor could stand at any of them; typing
    // has to begin at the first pair for the expected texts to hold.
    edit->setCursorPosition(0);
    // Sent as key events carrying text, so letters outside ASCII get through too.
    for (const QChar c : typed) {
        // For ASCII the upper case code is also Qt's key code, so 'a' becomes 65, which is
        // Qt::Key_A. Other letters have no such simple match and go as an unknown key. What gets
        // inserted comes from the event's text, not from this code.
        const int key = c.unicode() < 128 ? c.toUpper().unicode() : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        // sendEvent() delivers at once and does not take ownership, so the events can live on the
        // stack and the texts can be compared straight after the loop.
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
    }

    QCOMPARE(edit->displayText(), displayed);
    QCOMPARE(edit->displayText().size(), 17);
    QCOMPARE(edit->text(), text);
}

// Tries the mouse and the space bar, either of which would toggle an enabled check box, and then
// sets the box from code. Being disabled stops the user's input only, so the window can still use
// these boxes as indicators.
void FormTest::statusBoxesIgnoreClicks()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    for (QCheckBox *box :
         {ui->cbCall, ui->cbMicrophone, ui->cbSpeaker, ui->cbSensor1, ui->cbSensor2, ui->cbSensor3,
          ui->cbRelay1, ui->cbRelay2, ui->cbRelay3}) {
        QVERIFY(!box->isEnabled());
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
        // Code still sets them.
        box->setChecked(true);
        QVERIFY(box->isChecked());
    }
}

namespace {

// Kept outside the test class because a Qt message handler is a plain function without access to a
// test object. The test clears the list before use, since it keeps its contents between runs.
QStringList connectByNameWarnings;

// Collects the warnings about connecting by name and drops all other messages, including ordinary
// ones. It should therefore be installed only for as long as the window is being built.
void recordConnectByName(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("connectSlotsByName")))
        connectByNameWarnings << message;
}

} // namespace

// Works in two passes. Building the real window catches what Qt itself complains about; going
// through the slots afterwards catches names for which no warning was given. This test uses the
// real MainWindow instead of the bare form that init() makes.
void FormTest::slotsMatchWidgets()
{
    // The window and its parts wire the form with typed connections. A slot
    // named on_<object>_<signal> on any of them would be connected by name
    // (or, without its widget and signal, silently skipped): every such slot
    // must find both, and building the window must give no by-name warning.
    connectByNameWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordConnectByName);
    auto real = std::make_unique<MainWindow>();
    // The old handler goes back before the first check. A failing check returns from the function
    // at once and would otherwise leave the recorder in place, swallowing the messages of the
    // tests that follow.
    qInstallMessageHandler(previous);
    QVERIFY2(connectByNameWarnings.isEmpty(), qPrintable(connectByNameWarnings.join('\n')));

    QList<QObject *> objects {real.get()};
    // The slots may be declared on the window or on any object in its tree, so all descendants are
    // examined along with the window itself.
    objects << real->findChildren<QObject *>();
    for (const QObject *object : qAsConst(objects)) {
        const QMetaObject *meta = object->metaObject();
        // Starting at methodOffset() leaves out inherited methods, so only the slots declared by
        // the object's own class are looked at and those of Qt's base classes are not repeated for
        // each widget.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QByteArray signature = method.methodSignature();
            if (method.methodType() != QMetaMethod::Slot || !signature.startsWith("on_"))
                continue;
            const int paren = signature.indexOf('(');
            // Searches backwards from the parenthesis, so underscores in parameter types are
            // ignored and those in object names are kept. For on_btnConnect_clicked(bool) the
            // parenthesis is at 21 and the split at 13; on_cbControl_Call_activated(int) splits
            // after Call and not after cbControl.
            const int split = signature.lastIndexOf('_', paren);
            // The name begins at index 3, so the split must lie beyond it for the name to have at
            // least one character. A slot such as on_something() finds only the underscore at
            // index 2 and fails here.
            QVERIFY2(split > 3, signature.constData());
            // Takes the characters from 3 up to the split: with the split at 13 that is ten
            // characters, btnConnect. The signal is the rest with its parameters, clicked(bool).
            const QString name = QString::fromLatin1(signature.mid(3, split - 3));
            const QByteArray signal = signature.mid(split + 1);
            QObject *widget = real->findChild<QObject *>(name);
            QVERIFY2(widget, signature.constData());
            // indexOfSignal() compares the whole signature, parameters included. A slot for
            // valueChanged(int) that was declared with another parameter type fails even though
            // the signal's name exists.
            QVERIFY2(widget->metaObject()->indexOfSignal(signal) >= 0, signature.constData());
        }
    }
}

// Creates the QApplication before running the tests; no QWidget may be constructed without one.
QTEST_MAIN(FormTest)
#include "tst_form.moc"
