// Window lifecycle: construction and the wiring that lasts as long as the
// window, the persisted geometry and layout, the PIN key filter, closing.
#include "mainwindow.h"

#include "appidentity.h"
#include "drawwidget.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QAudioOutput>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDataStream>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMoveEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QResizeEvent>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui_mainwindow.h"

namespace {

// Frames every group box and puts its title on the frame's top left.
const char groupBoxStyle[] = "QGroupBox {\r\n"
                             "border: 1px solid gray;\r\n"
                             "border-radius: 3px;\r\n"
                             "margin: 10px;\r\n"
                             "padding: 4px;\r\n"
                             "}\r\n"
                             "QGroupBox::title {\r\n"
                             "subcontrol-origin: margin;\r\n"
                             "subcontrol-position: top left;\r\n"
                             "padding: 4px;\r\n"
                             "left: 20px;\r\n"
                             "}\r\n";

// Fills a device list with the names the multimedia layer lists and selects
// the default device's name.
void fillDeviceList(QComboBox *combo, QAudio::Mode mode)
{
    const auto devices = QAudioDeviceInfo::availableDevices(mode);
    for (const QAudioDeviceInfo &device : devices)
        combo->addItem(device.deviceName());
    const QAudioDeviceInfo defaultDevice = mode == QAudio::AudioOutput
            ? QAudioDeviceInfo::defaultOutputDevice()
            : QAudioDeviceInfo::defaultInputDevice();
    const int index =
            combo->findText(defaultDevice.deviceName(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// A display that fills its frame alone.
DrawWidget *createDisplay(QFrame *frame)
{
    auto *display = new DrawWidget(frame);
    display->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *layout = new QVBoxLayout(frame);
    layout->addWidget(display);
    return display;
}

// True when the bytes hold a whole saved geometry. restoreGeometry() accepts
// any block with the right header and applies zero rectangles from a
// truncated one, which would shrink the window to its minimum at the corner.
bool isWholeGeometry(const QByteArray &geometry)
{
    QDataStream stream(geometry);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    stream >> magic >> major >> minor;
    if (magic != 0x1D9D0CB || major < 1)
        return false;
    QRect frameGeometry;
    QRect normalGeometry;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    stream >> frameGeometry >> normalGeometry >> screen >> maximized >> fullScreen;
    if (major > 1) {
        qint32 screenWidth = 0;
        stream >> screenWidth;
    }
    if (major > 2) {
        QRect geometry;
        stream >> geometry;
    }
    return stream.status() == QDataStream::Ok && normalGeometry.isValid();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    setWindowIcon(QIcon(QStringLiteral(":/images/icon.png")));
    setStyleSheet(QLatin1String(groupBoxStyle));
    ui->setupUi(this);
    hardwareType = 0;

    auto *listenGroup = new QButtonGroup(this);
    listenGroup->setExclusive(true);
    listenGroup->addButton(ui->rbListen);
    listenGroup->addButton(ui->rbAddress);
    listenGroup->addButton(ui->rbID);

    ui->dsbSendDevicePassword->installEventFilter(this);
    ui->sbNetSet_DevicePassword->installEventFilter(this);

    ui->stackedCmd->setCurrentIndex(0);
    ui->tabWidget_11->setCurrentIndex(0);
    ui->tabWidget->setCurrentIndex(0);

    ui->label_17->hide();
    ui->leProcessorModel2->hide();
    ui->label_18->hide();
    ui->leSerialNumber2->hide();
    ui->frame_13->hide();
    ui->frame_15->hide();
    ui->line_3->hide();
    if (QLayout *layout = ui->frame_17->layout())
        layout->setContentsMargins(0, 0, 0, 0);
    ui->cbLoopback->hide();

    setWindowTitle(QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                               QCoreApplication::applicationVersion()));

    connect(this, &MainWindow::cancelConnect, ui->btnConnect, &QPushButton::click,
            Qt::QueuedConnection);
    connect(ui->leListenAddress, &QLineEdit::returnPressed, this,
            &MainWindow::returnPressedConnect);
    connect(ui->btnClearLog, &QPushButton::clicked, ui->listEvents, &QListWidget::clear);
    connect(ui->hsInput, &QSlider::valueChanged, this, &MainWindow::onInputSoundVolumeChanged);
    connect(ui->hsOutput, &QSlider::valueChanged, this, &MainWindow::onOutputSoundVolumeChanged);
    connect(ui->rbSndSource_Dev, &QRadioButton::toggled, ui->cbSndSource_Devices,
            &QWidget::setEnabled);
    connect(ui->rbSndSource_Dev, &QRadioButton::toggled, ui->hsInput, &QWidget::setEnabled);
    connect(ui->rbSndSource_File, &QRadioButton::toggled, ui->leFileName, &QWidget::setEnabled);
    connect(ui->rbSndSource_File, &QRadioButton::toggled, ui->btnOpenWAV, &QWidget::setEnabled);

    fillDeviceList(ui->cbSndTarget_Devices, QAudio::AudioOutput);

    auto *sourceGroup = new QButtonGroup(this);
    sourceGroup->setExclusive(true);
    sourceGroup->addButton(ui->rbSndSource_Dev);
    sourceGroup->addButton(ui->rbSndSource_File);

    fillDeviceList(ui->cbSndSource_Devices, QAudio::AudioInput);

    ui->rbSndSource_Dev->toggle();

    drawInput = createDisplay(ui->frInput);
    connect(ui->cbInputShow, &QCheckBox::clicked, drawInput, &DrawWidget::setTimer);
    connect(this, &MainWindow::clearInput, drawInput, qOverload<int>(&DrawWidget::clear));
    // Finishing the edit acts as pressing the button.
    connect(ui->sbInputFreq, SIGNAL(editingFinished()), ui->tbInputOK, SIGNAL(clicked()));

    drawOutput = createDisplay(ui->frOutput);
    connect(ui->cbOutputShow, &QCheckBox::clicked, drawOutput, &DrawWidget::setTimer);
    connect(this, &MainWindow::clearOutput, drawOutput, qOverload<int>(&DrawWidget::clear));
    connect(ui->sbOutputFreq, SIGNAL(editingFinished()), ui->tbOutputOK, SIGNAL(clicked()));

    // Unbuffered: the sound cards must see the stream's own whole frames and
    // bound; a buffered device would pull 16 KiB ahead into its own buffer.
    inputStream.rateIndex = quint32(ui->cbFreq->currentIndex());
    inputStream.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    audioInput = nullptr;
    outputStream.rateIndex = quint32(ui->cbFreq->currentIndex());
    outputStream.open(QIODevice::ReadWrite | QIODevice::Unbuffered);

    const QByteArray geometry = loadSetting(objectName(), QStringLiteral("geometry")).toByteArray();
    if (isWholeGeometry(geometry))
        restoreGeometry(geometry);
    restoreState(loadSetting(objectName(), QStringLiteral("state")).toByteArray(), 0);

    connect(this, &MainWindow::setCommonEnabled, ui->rbListen, &QWidget::setEnabled);
    connect(this, &MainWindow::setCommonEnabled, ui->rbAddress, &QWidget::setEnabled);
    connect(this, &MainWindow::setCommonEnabled, ui->rbID, &QWidget::setEnabled);
    connect(this, &MainWindow::setCommonEnabled, this, &MainWindow::setEnabledListen);
    connect(this, &MainWindow::setCommonEnabled, this, &MainWindow::setEnabledListenID);
    connect(this, &MainWindow::setCommonEnabled, ui->lLocal, &QWidget::setEnabled);
    connect(this, &MainWindow::setCommonEnabled, ui->lLocalCmd, &QWidget::setEnabled);
    connect(this, &MainWindow::setCommonEnabled, ui->sbLocalCmd, &QWidget::setEnabled);
    connect(this, &MainWindow::setCommonEnabled, ui->lLocalSnd, &QWidget::setEnabled);
    connect(this, &MainWindow::setCommonEnabled, ui->sbLocalSnd, &QWidget::setEnabled);

    ui->rbListen->setChecked(true);
    setCommandState(0);
    resetStatusPanel();
    initCommandPages();

    connect(this, &MainWindow::cancel, this, &MainWindow::onCancel, Qt::QueuedConnection);

    setAudioPageRunning(false);
}

MainWindow::~MainWindow()
{
    // Destroyed while still connected (the program was quit without closing
    // the window): the worker threads use this window's streams, so they end
    // here, before the streams go. The sound cards go too while the window is
    // whole, as closing one may run a nested event loop; the slot calls the
    // threads queued for this window are dropped first.
    if (!workerThreads.isEmpty()) {
        emit cancel(true);
        emit end();
        emit terminateDoorPhone();
        if (audioInput)
            audioInput->stop();
        if (audioOutput)
            audioOutput->stop();
        while (!workerThreads.isEmpty()) {
            QThread *thread = workerThreads.takeLast();
            thread->wait();
            delete thread;
        }
        QCoreApplication::removePostedEvents(this);
        delete audioInput;
        audioInput = nullptr;
        delete audioOutput;
        audioOutput = nullptr;
    }
    delete ui;
}

QVariant MainWindow::loadSetting(const QString &group, const QString &key,
                                 const QVariant &defaultValue)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, AppIdentity::organization(),
                       AppIdentity::settingsApplication());
    settings.beginGroup(group);
    const QVariant value = settings.value(key, defaultValue);
    settings.endGroup();
    return value;
}

void MainWindow::saveSetting(const QString &group, const QString &key, const QVariant &value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, AppIdentity::organization(),
                       AppIdentity::settingsApplication());
    settings.beginGroup(group);
    settings.setValue(key, value);
    settings.endGroup();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != ui->dsbSendDevicePassword && watched != ui->sbNetSet_DevicePassword)
        return QMainWindow::eventFilter(watched, event);
    // The PIN fields take ASCII characters and the special keys only.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key >= 128 && key <= 65535)
            return true;
    }
    return false;
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    saveSetting(objectName(), QStringLiteral("geometry"), saveGeometry());
    saveSetting(objectName(), QStringLiteral("state"), saveState(0));
    QWidget::moveEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    saveSetting(objectName(), QStringLiteral("geometry"), saveGeometry());
    saveSetting(objectName(), QStringLiteral("state"), saveState(0));
    QWidget::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    emit terminateDoorPhone();
    emit cancel(true);
    disconnectDevice();
    QWidget::closeEvent(event);
}
