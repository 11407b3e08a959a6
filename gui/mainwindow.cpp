#include "mainwindow.h"

#include "pages/controlpage.h"
#include "pages/firmwarepage.h"
#include "pages/macpage.h"
#include "pages/netsettingspage.h"
#include "pages/sounddevices.h"
#include "pages/soundpage.h"
#include "pages/versionpage.h"
#include "parts/commandbar.h"
#include "parts/connectionpanel.h"
#include "parts/eventlog.h"
#include "parts/registrationpanel.h"
#include "parts/statusbar.h"
#include "parts/unitstable.h"
#include "samplereceiver.h"
#include "serverudp.h"
#include "settingsstore.h"
#include "windowhelpers.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QIcon>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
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

// True when the bytes hold a whole saved geometry. restoreGeometry() accepts
// any block with the right header and applies zero rectangles from a
// truncated one, which would shrink the window to its minimum at the corner.
bool isWholeGeometry(const QByteArray &geometry)
{
    // Walks through the fields in the order and stream version that saveGeometry() writes; nothing
    // is applied here, only presence is tested.
    QDataStream stream(geometry);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    stream >> magic >> major >> minor;
    // An empty array leaves the magic at zero and is refused here.
    if (magic != 0x1D9D0CB || major < 1)
        return false;
    QRect frameGeometry;
    QRect normalGeometry;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    stream >> frameGeometry >> normalGeometry >> screen >> maximized >> fullScreen;
    // The block grew with its major version: 1 ends at the full-screen flag, 2 adds the screen
    // width, 3 one more rectangle.
    if (major > 1) {
        qint32 screenWidth = 0;
        stream >> screenWidth;
    }
    if (major > 2) {
        QRect geometry;
        stream >> geometry;
    }
    // A stream keeps its first read error, so one test at the end covers every field above.
    return stream.status() == QDataStream::Ok && normalGeometry.isValid();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // The sound devices are listed meanwhile, in a thread of their own.
    auto *devices = new SoundDevices(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/icon.png")));
    setStyleSheet(QLatin1String(groupBoxStyle));
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                               QCoreApplication::applicationVersion()));
    scrollWorkBand();

    // The parts, each with the widgets of its own.
    log = new EventLog({ui->listEvents, ui->cbFirst, ui->btnClearLog}, this);
    registration = new RegistrationPanel(ui->frInfo, log, this);
    bar = new CommandBar({ui->stackedCmd, ui->labelInfo, ui->frCommand, ui->btnExecute,
                          ui->btnCancel, ui->lSendDeviceID, ui->sbSendDeviceID,
                          ui->lSendDevicePassword, ui->dsbSendDevicePassword, ui->cbLoopback},
                         this, this);
    sound = new SoundPage({ui->tabWidget, ui->sbServicePort, ui->cbFreq, ui->rbSndSource_Dev,
                           ui->rbSndSource_File, ui->cbSndSource_Devices, ui->hsInput,
                           ui->leFileName, ui->btnOpenWAV, ui->cbSndTarget_Devices, ui->hsOutput,
                           ui->frInput, ui->cbInputShow, ui->sbInputFreq, ui->tbInputOK,
                           ui->frOutput, ui->cbOutputShow, ui->sbOutputFreq, ui->tbOutputOK},
                          this, devices, this);
    connection = new ConnectionPanel({ui->rbListen, ui->rbAddress, ui->rbID, ui->leListenAddress,
                                      ui->sbListenPort, ui->cbRouting, ui->sbListedID, ui->lLocal,
                                      ui->lLocalCmd, ui->sbLocalCmd, ui->lLocalSnd, ui->sbLocalSnd,
                                      ui->btnConnect},
                                     log, registration, sound, this, this);
    log->setDestination(connection);
    units = new UnitsTable(ui->frInfo, connection, registration, this);

    const CommandPage::Context context {this, log, connection, bar};
    auto *control = new ControlPage(
            ui->pageControl, context, [this] { return sound->rateIndex(); }, this);
    auto *settings = new NetSettingsPage(ui->pageNetSettings, context, this);
    auto *mac = new MacPage(ui->pageMAC, context, this);
    auto *version = new VersionPage(ui->pageQueryVersion, context, this);
    auto *firmware = new FirmwarePage(ui->pageFirmware, context, this);
    bar->addPage(ui->pageControl, control, [control] { control->execute(); });
    bar->addPage(ui->pageNetSettings, settings, [settings] { settings->execute(); });
    bar->addPage(ui->pageMAC, mac, [mac] { mac->execute(); });
    bar->addPage(ui->pageQueryVersion, version, [version] { version->execute(); });
    bar->addPage(ui->pageFirmware, firmware, [firmware] { firmware->execute(); });
    ui->stackedCmd->setCurrentIndex(0);

    // How they meet.
    connect(connection, &ConnectionPanel::opening, registration, &RegistrationPanel::reset);
    connect(connection, &ConnectionPanel::opened, bar,
            [this] { bar->setState(CommandState::Ready); });
    connect(connection, &ConnectionPanel::closed, bar,
            [this] { bar->setState(CommandState::NoConnection); });
    connect(bar, &CommandBar::stateChanged, connection, &ConnectionPanel::onCommandState);
    connect(bar, &CommandBar::cancel, connection, &ConnectionPanel::cancelCommand);
    connect(registration, &RegistrationPanel::setParams, sound, &SoundPage::setParams);
    connect(registration, &RegistrationPanel::unitIdChanged, bar, &CommandBar::setDeviceId);
    connect(registration, &RegistrationPanel::unitPinChanged, bar, &CommandBar::setPinText);
    connect(registration, &RegistrationPanel::modelChanged, settings,
            &NetSettingsPage::setHardwareType);
    connect(registration, &RegistrationPanel::registered, firmware, &FirmwarePage::onRegistered);
    connect(control, &ControlPage::statusReported, registration,
            &RegistrationPanel::showStatusFlags);
    connect(settings, &NetSettingsPage::unitSoundPortChanged, sound, &SoundPage::setUnitSoundPort);
    connect(sound, &SoundPage::soundDeviceLost, log, &EventLog::logEvent);

    // Around the parts: the status bar, and the tab order that joins the
    // parts' own in the form's reading order, group by group (connection,
    // commands, registration, status, events).
    new StatusBar(this, connection, registration, bar, this);
    QList<QWidget *> pages;
    for (const CommandPage *page :
         std::initializer_list<const CommandPage *> {control, settings, mac, version, firmware})
        pages += page->tabChain();
    pages += sound->tabChain();
    chainTabOrder(connection->tabChain({sound->outputVolumeControl()}) + bar->tabChain(pages)
                  + registration->tabChain({units->view()}) + log->tabChain());

    const QByteArray geometry =
            SettingsStore::load(objectName(), QStringLiteral("geometry")).toByteArray();
    restoredGeometry = isWholeGeometry(geometry) && restoreGeometry(geometry);
    if (!restoredGeometry)
        fitIntoScreen();
    restoreState(SettingsStore::load(objectName(), QStringLiteral("state")).toByteArray(), 0);

    bar->setState(CommandState::NoConnection);
}

MainWindow::~MainWindow()
{
    // Destroyed while still connected (the program was quit without closing
    // the window): the workers use the sound page's streams, so they end
    // here, while every part is whole.
    connection->shutDown();
    // Frees only the structure of pointers; the widgets are children of the window and go with it.
    delete ui;
}

// Built afresh at each call from the workers that exist now, so a list must not be kept across
// opening or closing.
QList<QThread *> MainWindow::threads() const
{
    QList<QThread *> list;
    if (connection->server())
        list << connection->server();
    if (sound->receiver())
        list << sound->receiver();
    return list;
}

AudioStream &MainWindow::inputAudioStream() const
{
    return sound->inputStream();
}

AudioStream &MainWindow::outputAudioStream() const
{
    return sound->outputStream();
}

DrawWidget *MainWindow::inputDisplay() const
{
    return sound->inputDisplay();
}

DrawWidget *MainWindow::outputDisplay() const
{
    return sound->outputDisplay();
}

AudioSource *MainWindow::soundInput() const
{
    return sound->soundInput();
}

AudioSink *MainWindow::soundOutput() const
{
    return sound->soundOutput();
}

void MainWindow::scrollWorkBand()
{
    // Where the screen is too small for the connection panel and the
    // command pages, the work band scrolls; the information band below it
    // and the status bar stay in view.
    auto *area = new QScrollArea(ui->centralWidget);
    area->setObjectName(QStringLiteral("saWork"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    QVBoxLayout *bands = ui->verticalLayout_11;
    const int index = bands->indexOf(ui->frWork);
    const int stretch = bands->stretch(index);
    bands->removeWidget(ui->frWork);
    bands->insertWidget(index, area, stretch);
    area->setWidget(ui->frWork);
}

void MainWindow::fitIntoScreen()
{
    // The form's size, or less where the screen has less room; the window
    // manager's frame is not known before the first show, so a title bar's
    // worth of room is kept for it.
    const QScreen *where = screen();
    if (!where)
        return;
    const QRect available = where->availableGeometry();
    const int titleBar = 2 * fontMetrics().height() + 8;
    const QSize room(available.width() - 8, available.height() - titleBar);
    QSize wanted = size();
    // Wider where every command tab needs it (large fonts), so that none
    // hides behind the tab bar's arrows; known once the form is laid out.
    if (isVisible()) {
        const int tabs = ui->stackedCmd->tabBar()->sizeHint().width()
                + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        wanted.rwidth() += qMax(0, tabs - ui->stackedCmd->width());
    }
    wanted = wanted.boundedTo(room);
    if (wanted != size())
        resize(wanted);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!shownOnce && !restoredGeometry)
        fitIntoScreen();
    shownOnce = true;
}

void MainWindow::saveWindowSettings()
{
    SettingsStore::save(objectName(), QStringLiteral("geometry"), saveGeometry());
    SettingsStore::save(objectName(), QStringLiteral("state"), saveState(0));
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    saveWindowSettings();
    QWidget::moveEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    saveWindowSettings();
    QWidget::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A command that must not be lost by a keystroke (a firmware transfer)
    // asks first; the window stays while the operator lets it go on.
    if (!bar->confirmAbort()) {
        event->ignore();
        return;
    }
    connection->close();
    QWidget::closeEvent(event);
}
