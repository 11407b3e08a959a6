// The sound page of the window: enabled states while the audio link runs and
// after its thread ends, choosing a WAV file through the file dialog, the
// re-check of the named file when the rate changes, the volume sliders and the
// width of the waveform displays.

#include "appidentity.h"
#include "audiodevices.h"
#include "audiotestutil.h"
#include "drawwidget.h"
#include "mainwindow.h"
#include "samplereceiver.h"
#include "settingsstore.h"
#include "soundserverenv.h"
#include "testsupport.h"
#include "windowfixture.h"
#include "windowtestutil.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using TestSupport::WindowFixture;

namespace {

// A WAV file with these header fields (little-endian unless bigEndian)
// followed by `samples`.
QByteArray wavFile(quint32 rate, quint16 channels = 1, quint16 bits = 8, quint16 format = 1,
                   const QByteArray &samples = QByteArray(160, char(128)),
                   const char *magic = "RIFF", bool bigEndian = false)
{
    TestSupport::WavFields fields;
    fields.riff = QByteArray(magic, 4);
    fields.format = format;
    fields.channels = channels;
    fields.rate = rate;
    fields.bits = bits;
    fields.bigEndian = bigEndian;
    return TestSupport::wavFile(fields, samples);
}

using TestSupport::wavFormatMessage;
using TestSupport::writeFile;

// Answers the window's open-file dialog: records how it was shown, waits until
// it lists its folder, then puts the name of `file` into its name field and
// accepts, or cancels when `file` is empty. The name is not typed key by key:
// typing opens the field's completion list, which on a loaded machine could
// pop up after Enter and keep the dialog open.
class FileDialogDriver : public QObject
{
public:
    explicit FileDialogDriver(const QString &file)
        : answer(file)
    {
        connect(&timer, &QTimer::timeout, this, &FileDialogDriver::poll);
        timer.start(20);
    }

    int shown = 0;
    QString directory;
    QStringList nameFilters;
    QStringList preselected;
    QStringList typed; // what the dialog would return just before Enter

private:
    void poll()
    {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            // An answer typed while the folder listing changed under it may
            // not close the dialog: answer again after a while.
            if (dialog->property("answered").toBool()) {
                if (!answeredClock.isValid() || answeredClock.elapsed() < RetryMs)
                    continue;
                if (++retries > MaxRetries) {
                    closePopups();
                    dialog->selectFile(answer);
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                    continue;
                }
                dialog->setProperty("answered", false);
            }
            if (dialog != current) {
                current = dialog;
                shownClock.start();
                ++shown;
                directory = dialog->directory().absolutePath();
                nameFilters = dialog->nameFilters();
                preselected = dialog->selectedFiles();
            }
            if (answer.isEmpty()) {
                dialog->setProperty("answered", true);
                answeredClock.start();
                QTest::keyClick(dialog, Qt::Key_Escape);
                continue;
            }
            // Typing before the folder is listed lets the listing override it;
            // a listing that has not come after a while (the dialog's file
            // system thread starved on a loaded machine) is not waited for.
            auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!edit)
                continue;
            const bool listed =
                    view && view->model() && view->model()->rowCount(view->rootIndex()) > 0;
            if (!listed && shownClock.elapsed() < ListingWaitMs)
                continue;
            dialog->setProperty("answered", true);
            answeredClock.start();
            closePopups();
            edit->setText(QFileInfo(answer).fileName());
            typed = dialog->selectedFiles();
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    }

    static void closePopups()
    {
        while (QWidget *popup = QApplication::activePopupWidget()) {
            if (!popup->close())
                break;
        }
    }

    static constexpr int ListingWaitMs = 3000;
    static constexpr int RetryMs = 1000;
    static constexpr int MaxRetries = 3;

    QString answer;
    QTimer timer;
    QFileDialog *current = nullptr;
    QElapsedTimer shownClock;
    QElapsedTimer answeredClock;
    int retries = 0;
};

} // namespace

class TstAudioPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageStates_data();
    void pageStates();
    void threadEndReturnsPageToStopped();

    void openWav_data();
    void openWav();
    void cancelledDialogChangesNothing();
    void typedFileChecked_data();
    void typedFileChecked();
    void fileRefusedAtConnect();
    void rememberedFifoDoesNotHang();
    void rememberedLongFileReadOnce();
    void rateChangeRechecksFile_data();
    void rateChangeRechecksFile();

    void volumeWithoutConnection();
    void volumeDuringConnection_data();
    void volumeDuringConnection();

    void displayWidth_data();
    void displayWidth();

private:
    template<typename T>
    T *w(const char *name) const
    {
        return fx->widget<T>(name);
    }
    void chooseSource(bool file);
    // Enabled-state differences from the page table, empty when all match.
    QString pageMismatches(bool running);

    std::unique_ptr<WindowFixture> fx;
    std::unique_ptr<QTemporaryDir> dir;
};

void TstAudioPage::init()
{
    // An ASCII path, so that it can be typed.
    dir.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/dormikon-audiopage-XXXXXX")));
    QVERIFY(dir->isValid());
    fx.reset(new WindowFixture);
}

void TstAudioPage::cleanup()
{
    fx.reset();
    dir.reset();
}

void TstAudioPage::chooseSource(bool file)
{
    auto *button = w<QRadioButton>(file ? "rbSndSource_File" : "rbSndSource_Dev");
    TestSupport::reveal(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(button->isChecked());
}

QString TstAudioPage::pageMismatches(bool running)
{
    const bool file = w<QRadioButton>("rbSndSource_File")->isChecked();
    const bool device = w<QRadioButton>("rbSndSource_Dev")->isChecked();
    const QList<QPair<const char *, bool>> expected {
            {"sbServicePort", !running},
            {"cbFreq", !running},
            {"rbSndSource_Dev", !running},
            {"rbSndSource_File", !running},
            {"leFileName", !running && file},
            {"btnOpenWAV", !running && file},
            {"cbSndSource_Devices", !running && device},
            {"cbSndTarget_Devices", !running},
            {"hsInput", running && device},
    };
    QStringList wrong;
    for (const auto &entry : expected) {
        if (w<QWidget>(entry.first)->isEnabled() != entry.second)
            wrong << QStringLiteral("%1 %2").arg(QLatin1String(entry.first),
                                                 entry.second ? "disabled" : "enabled");
    }
    return wrong.join(QLatin1String(", "));
}

void TstAudioPage::pageStates_data()
{
    QTest::addColumn<bool>("fileSource");
    QTest::newRow("sound card") << false;
    QTest::newRow("WAV file") << true;
}

void TstAudioPage::pageStates()
{
    QFETCH(bool, fileSource);
    chooseSource(fileSource);
    auto *output = w<QSlider>("hsOutput");

    QString wrong = pageMismatches(false);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("closed: ") + wrong));
    QVERIFY(!output->isEnabled());

    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    wrong = pageMismatches(true);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("open: ") + wrong));
    QVERIFY(output->isEnabled());

    QVERIFY(fx->disconnect());
    // The page returns to the stopped state once the audio thread has finished.
    QTRY_VERIFY2((wrong = pageMismatches(false)).isEmpty(),
                 qPrintable(QStringLiteral("closed again: ") + wrong));
    QVERIFY(!output->isEnabled());

    // Opened again: the end of the previous thread does not stop the new page.
    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    QTest::qWait(300);
    wrong = pageMismatches(true);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("reopened: ") + wrong));
    QVERIFY(fx->disconnect());
    QTRY_VERIFY(pageMismatches(false).isEmpty());
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioPage::threadEndReturnsPageToStopped()
{
    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    QVERIFY(pageMismatches(true).isEmpty());
    // Moved to its own thread, the receiver is no child of the window.
    QThread *receiver = nullptr;
    for (QThread *thread : fx->window()->threads()) {
        if (thread->objectName() == QLatin1String("SampleReceiver"))
            receiver = thread;
    }
    QVERIFY(receiver);

    // The audio thread ends while the connection stays open.
    static_cast<SampleReceiver *>(receiver)->requestTerminate();
    QTRY_VERIFY(receiver->isFinished());
    QString wrong;
    QTRY_VERIFY2((wrong = pageMismatches(false)).isEmpty(), qPrintable(wrong));
    QVERIFY(w<QPushButton>("btnConnect")->isChecked());
    QVERIFY(fx->disconnect());
    QVERIFY(pageMismatches(false).isEmpty());
}

void TstAudioPage::openWav_data()
{
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<int>("finalIndex");

    const QString broken = QStringLiteral("Файл поврежден.");
    const QString notWav = QStringLiteral("Неверный фомат файла.");
    const QString notPcm = QStringLiteral("Неверный фомат файла. Требуется формат PCM.");

    QTest::newRow("24000 Hz while 8000") << 0 << wavFile(24000) << QString() << 1;
    QTest::newRow("48000 Hz while 24000") << 1 << wavFile(48000) << QString() << 2;
    QTest::newRow("8000 Hz while 48000") << 2 << wavFile(8000) << QString() << 0;
    QTest::newRow("same rate") << 1 << wavFile(24000) << QString() << 1;
    QTest::newRow("header only") << 0 << wavFile(8000).left(44) << broken << 0;
    // Other layouts are converted; a rate outside the table keeps cbFreq.
    QTest::newRow("16 bits") << 0 << wavFile(8000, 1, 16) << QString() << 0;
    QTest::newRow("16 bits, 24000 while 8000") << 0 << wavFile(24000, 1, 16) << QString() << 1;
    QTest::newRow("stereo") << 0 << wavFile(8000, 2) << QString() << 0;
    QTest::newRow("44100 Hz") << 0 << wavFile(44100) << QString() << 0;
    QTest::newRow("44100 Hz while 48000") << 2 << wavFile(44100, 2, 16) << QString() << 2;
    QTest::newRow("12 bits") << 0 << wavFile(8000, 1, 12) << wavFormatMessage(1, 12, 8000, 8000)
                             << 0;
    QTest::newRow("12 bits while 24000")
            << 1 << wavFile(24000, 1, 12) << wavFormatMessage(1, 12, 24000, 24000) << 1;
    QTest::newRow("43 bytes") << 0 << wavFile(8000).left(43) << broken << 0;
    QTest::newRow("empty") << 2 << QByteArray() << broken << 2;
    QTest::newRow("format 3") << 0 << wavFile(8000, 1, 8, 3) << notPcm << 0;
    QTest::newRow("RIFX big-endian")
            << 0 << wavFile(8000, 1, 8, 1, QByteArray(160, char(128)), "RIFX", true) << notPcm << 0;
    QTest::newRow("not RIFF") << 0 << wavFile(8000, 1, 8, 1, QByteArray(160, char(128)), "RIFD")
                              << notWav << 0;
    QByteArray noFormat = wavFile(8000);
    noFormat.replace(12, 4, "data");
    QTest::newRow("no format chunk") << 0 << noFormat << notWav << 0;
}

void TstAudioPage::openWav()
{
    QFETCH(int, startIndex);
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QFETCH(int, finalIndex);

    chooseSource(true);
    auto *freq = w<QComboBox>("cbFreq");
    auto *name = w<QLineEdit>("leFileName");
    freq->setCurrentIndex(startIndex);
    // A file chosen earlier, of the current rate.
    const QString previous =
            writeFile(*dir, QStringLiteral("previous.wav"),
                      wavFile(quint32(8000 * (startIndex == 0 ? 1 : startIndex * 3))));
    name->setText(previous);
    QCOMPARE(fx->boxes().count(), 0);

    const QString chosen = writeFile(*dir, QStringLiteral("chosen.wav"), file);
    FileDialogDriver driver(chosen);
    QTest::mouseClick(w<QPushButton>("btnOpenWAV"), Qt::LeftButton);
    QCOMPARE(driver.shown, 1);
    QCOMPARE(driver.typed, QStringList(chosen));
    // The dialog opened at the named file, offering WAV files.
    QCOMPARE(driver.directory, QFileInfo(previous).absolutePath());
    QCOMPARE(driver.preselected, QStringList(previous));
    QCOMPARE(driver.nameFilters, QStringList(QStringLiteral("WAV (*.wav)")));

    QCOMPARE(freq->currentIndex(), finalIndex);
    if (error.isEmpty()) {
        QCOMPARE(name->text(), chosen);
        // The re-check that the rate change set off passed too.
        QCOMPARE(fx->boxes().texts(), QStringList());
    } else {
        QCOMPARE(name->text(), previous);
        QTRY_COMPARE(fx->boxes().count(), 1);
        const auto box = fx->boxes().boxes().first();
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.text, error);
    }
}

void TstAudioPage::typedFileChecked_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<int>("finalIndex");
    QTest::newRow("24000 Hz") << QStringLiteral("good") << QString() << 1;
    QTest::newRow("43 bytes") << QStringLiteral("short") << QStringLiteral("Файл поврежден.") << 0;
    QTest::newRow("no samples") << QStringLiteral("empty") << QStringLiteral("Файл поврежден.")
                                << 0;
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("Это не обычный файл.") << 0;
    QTest::newRow("missing") << QStringLiteral("missing")
                             << QStringLiteral("No such file or directory") << 0;
}

void TstAudioPage::typedFileChecked()
{
    // A path typed into the field is checked as a picked one, with the same
    // messages; a refused one gives way to the name before it.
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QFETCH(int, finalIndex);
    chooseSource(true);
    auto *freq = w<QComboBox>("cbFreq");
    auto *name = w<QLineEdit>("leFileName");
    freq->setCurrentIndex(0);
    const QString previous = writeFile(*dir, QStringLiteral("previous.wav"), wavFile(8000));
    name->setText(previous);

    QString typed = dir->filePath(kind + QStringLiteral(".wav"));
    if (kind == QLatin1String("good"))
        writeFile(*dir, kind + QStringLiteral(".wav"), wavFile(24000));
    else if (kind == QLatin1String("short"))
        writeFile(*dir, kind + QStringLiteral(".wav"), wavFile(8000).left(43));
    else if (kind == QLatin1String("empty"))
        writeFile(*dir, kind + QStringLiteral(".wav"), wavFile(8000, 1, 8, 1, QByteArray()));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(typed).constData(), 0600), 0);

    TestSupport::reveal(name);
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, typed);
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(freq->currentIndex(), finalIndex);
    if (error.isEmpty()) {
        QCOMPARE(name->text(), typed);
        QCOMPARE(fx->boxes().texts(), QStringList());
    } else {
        QTRY_COMPARE(fx->boxes().count(), 1);
        QCOMPARE(name->text(), previous);
        const auto box = fx->boxes().boxes().first();
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, error);
    }
}

void TstAudioPage::fileRefusedAtConnect()
{
    // A file that broke after it was chosen: the link says so when it starts
    // (and sends silence) instead of playing silence with no word.
    chooseSource(true);
    auto *name = w<QLineEdit>("leFileName");
    const QString path = writeFile(*dir, QStringLiteral("later.wav"), wavFile(8000));
    name->setText(path);
    writeFile(*dir, QStringLiteral("later.wav"), QByteArray(10, 'x'));
    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    QTRY_COMPARE(fx->boxes().texts(), QStringList(QStringLiteral("Файл поврежден.")));
    QVERIFY(fx->disconnect());
}

void TstAudioPage::rememberedFifoDoesNotHang()
{
    // A FIFO remembered as the file: the window comes up without waiting for
    // a writer, and drops the name. Should the open wait, a writer releases
    // it after 5 s and the test fails.
    fx.reset();
    const QString fifo = dir->filePath(QStringLiteral("remembered.wav"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    SettingsStore::save(QStringLiteral("MainWindow"), QStringLiteral("wavFile"), fifo);
    std::atomic<bool> released {false};
    std::atomic<bool> up {false};
    std::thread releaser([&] {
        for (int i = 0; i < 50 && !up; ++i)
            QThread::msleep(100);
        if (up)
            return;
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            released = true;
            ::close(writer);
        }
    });
    // The window as a restart makes it, with the remembered choices.
    std::unique_ptr<MainWindow> window(new MainWindow);
    up = true;
    releaser.join();
    SettingsStore::save(QStringLiteral("MainWindow"), QStringLiteral("wavFile"), QString());
    QVERIFY2(!released, "the window waited for a writer of the remembered FIFO");
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("leFileName"))->text(), QString());
}

namespace {

// Bytes this process has read so far (every read call, cached or not).
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

void TstAudioPage::rememberedLongFileReadOnce()
{
    // A 2 GB file remembered from the last run: the window's start reads its
    // header only; connecting loads it once (the first 64 MiB of samples,
    // the most that is held), not twice.
    fx.reset();
    const qint64 held = 64 * 1024 * 1024;
    QByteArray start = TestSupport::wavFile(8000, QByteArray(10, char(128)));
    start.replace(40, 4, QByteArray(4, char(0xFF)));
    const QString path = writeFile(*dir, QStringLiteral("long.wav"), start);
    {
        QFile file(path);
        QVERIFY(file.resize(qint64(2) * 1024 * 1024 * 1024));
    }
    SettingsStore::save(QStringLiteral("MainWindow"), QStringLiteral("wavFile"), path);
    SettingsStore::save(QStringLiteral("MainWindow"), QStringLiteral("soundSource"),
                        QStringLiteral("file"));
    SettingsStore::save(QStringLiteral("MainWindow"), QStringLiteral("sampleRate"), 8000);
    // The window as a restart makes it, with the remembered choices.
    const qint64 beforeStart = bytesRead();
    std::unique_ptr<MainWindow> restarted(new MainWindow);
    const qint64 atStart = bytesRead() - beforeStart;
    SettingsStore::save(QStringLiteral("MainWindow"), QStringLiteral("wavFile"), QString());
    SettingsStore::save(QStringLiteral("MainWindow"), QStringLiteral("soundSource"),
                        QStringLiteral("device"));
    QCOMPARE(restarted->findChild<QLineEdit *>(QStringLiteral("leFileName"))->text(), path);
    restarted.reset();
    QVERIFY2(atStart < held / 4, qPrintable(QStringLiteral("%1 bytes read at start").arg(atStart)));

    fx.reset(new WindowFixture);
    chooseSource(true);
    w<QComboBox>("cbFreq")->setCurrentIndex(0);
    w<QLineEdit>("leFileName")->setText(path);
    const qint64 beforeConnect = bytesRead();
    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(
            TestSupport::audioThread(fx->window()) && bytesRead() - beforeConnect >= held, 20000);
    QTest::qWait(500);
    const qint64 atConnect = bytesRead() - beforeConnect;
    QVERIFY2(atConnect < held + held / 2,
             qPrintable(QStringLiteral("%1 bytes read to connect").arg(atConnect)));
    QCOMPARE(fx->boxes().count(), 0);
    QVERIFY(fx->disconnect());
}

void TstAudioPage::cancelledDialogChangesNothing()
{
    chooseSource(true);
    auto *freq = w<QComboBox>("cbFreq");
    auto *name = w<QLineEdit>("leFileName");
    freq->setCurrentIndex(1);
    const QString previous = writeFile(*dir, QStringLiteral("previous.wav"), wavFile(24000));
    name->setText(previous);
    writeFile(*dir, QStringLiteral("other.wav"), wavFile(8000));

    FileDialogDriver driver {QString()};
    QTest::mouseClick(w<QPushButton>("btnOpenWAV"), Qt::LeftButton);
    QCOMPARE(driver.shown, 1);
    QTest::qWait(100);
    QCOMPARE(name->text(), previous);
    QCOMPARE(freq->currentIndex(), 1);
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioPage::rateChangeRechecksFile_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file named
    QTest::addColumn<bool>("missing"); // the named file does not exist
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<int>("newIndex");
    QTest::addColumn<QString>("error"); // empty: the name is kept

    // A file of another rate or layout is converted to the new rate.
    QTest::newRow("8000 Hz file, 48000") << wavFile(8000) << false << 0 << 2 << QString();
    QTest::newRow("8000 Hz file, 24000") << wavFile(8000) << false << 0 << 1 << QString();
    QTest::newRow("24000 Hz file, back to 24000") << wavFile(24000) << false << 0 << 1 << QString();
    QTest::newRow("16-bit file") << wavFile(48000, 1, 16) << false << 1 << 2 << QString();
    QTest::newRow("12-bit file") << wavFile(48000, 1, 12) << false << 1 << 2
                                 << wavFormatMessage(1, 12, 48000, 48000);
    QTest::newRow("12-bit file, 8000")
            << wavFile(48000, 1, 12) << false << 2 << 0 << wavFormatMessage(1, 12, 48000, 8000);
    QTest::newRow("broken file") << QByteArray("RIFF") << false << 2 << 0
                                 << QStringLiteral("Файл поврежден.");
    QTest::newRow("no file named") << QByteArray() << false << 0 << 2 << QString();
    // The text of the file layer for a file that is not there.
    QFile gone(QStringLiteral("/nonexistent-dir/none.wav"));
    gone.open(QIODevice::ReadOnly);
    QTest::newRow("missing file") << QByteArray() << true << 0 << 1 << gone.errorString();
}

void TstAudioPage::rateChangeRechecksFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, missing);
    QFETCH(int, startIndex);
    QFETCH(int, newIndex);
    QFETCH(QString, error);

    chooseSource(true);
    auto *freq = w<QComboBox>("cbFreq");
    auto *name = w<QLineEdit>("leFileName");
    freq->setCurrentIndex(startIndex);
    QString path;
    if (missing)
        path = dir->filePath(QStringLiteral("typed-by-hand.wav"));
    else if (!file.isEmpty())
        path = writeFile(*dir, QStringLiteral("named.wav"), file);
    // A path typed by hand counts just as one chosen in the dialog.
    name->clear();
    QTest::keyClicks(name, path);
    QCOMPARE(name->text(), path);

    freq->setCurrentIndex(newIndex);
    QCOMPARE(freq->currentIndex(), newIndex);
    if (error.isEmpty()) {
        QTest::qWait(100);
        QCOMPARE(fx->boxes().texts(), QStringList());
        QCOMPARE(name->text(), path);
    } else {
        QCOMPARE(name->text(), QString());
        QTRY_COMPARE(fx->boxes().count(), 1);
        const auto box = fx->boxes().boxes().first();
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, error);
    }
}

void TstAudioPage::volumeWithoutConnection()
{
    auto *output = w<QSlider>("hsOutput");
    auto *input = w<QSlider>("hsInput");
    output->setValue(50);
    input->setValue(30);
    QCOMPARE(output->value(), 50);
    QVERIFY(!fx->window()->findChild<AudioSink *>());
    QVERIFY(!fx->window()->findChild<AudioSource *>());
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioPage::volumeDuringConnection_data()
{
    QTest::addColumn<bool>("fileSource");
    QTest::addColumn<bool>("inputSlider");
    QTest::addColumn<int>("value");

    QTest::newRow("output 50") << false << false << 50;
    QTest::newRow("output 0") << false << false << 0;
    QTest::newRow("output 37, file source") << true << false << 37;
    QTest::newRow("input 30") << false << true << 30;
    QTest::newRow("input 100 after 10") << false << true << 100;
    QTest::newRow("input, file source") << true << true << 40;
}

void TstAudioPage::volumeDuringConnection()
{
    QFETCH(bool, fileSource);
    QFETCH(bool, inputSlider);
    QFETCH(int, value);

    chooseSource(fileSource);
    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    MainWindow *window = fx->window();
    QVERIFY(window->soundOutput());
    QCOMPARE(bool(window->soundInput()), !fileSource);

    auto *slider = w<QSlider>(inputSlider ? "hsInput" : "hsOutput");
    const qreal outputBefore = window->soundOutput()->volume();
    if (value == 100)
        slider->setValue(10);
    slider->setValue(value);
    QCOMPARE(slider->value(), value);

    if (inputSlider) {
        if (fileSource) {
            // No sound-card input exists; the output keeps its volume.
            QVERIFY(!window->findChild<AudioSource *>(QStringLiteral("audioInput")));
            QCOMPARE(window->soundOutput()->volume(), outputBefore);
        } else {
            // The card lives in the sound-card thread: the volume follows there.
            QTRY_COMPARE(qRound(window->soundInput()->volume() * 100), value);
        }
    } else {
        QTRY_COMPARE(qRound(window->soundOutput()->volume() * 100), value);
    }
    QVERIFY(fx->disconnect());
    QCOMPARE(fx->boxes().count(), 0);
}

void TstAudioPage::displayWidth_data()
{
    QTest::addColumn<bool>("input");
    QTest::addColumn<bool>("pressEnter"); // finish the edit instead of pressing "OK"
    QTest::addColumn<int>("width");

    QTest::newRow("input, OK") << true << false << 160;
    QTest::newRow("input, Enter") << true << true << 480;
    QTest::newRow("output, OK") << false << false << 960;
    QTest::newRow("output, Enter") << false << true << 160;
}

void TstAudioPage::displayWidth()
{
    QFETCH(bool, input);
    QFETCH(bool, pressEnter);
    QFETCH(int, width);

    auto *spin = w<QSpinBox>(input ? "sbInputFreq" : "sbOutputFreq");
    auto *ok = w<QToolButton>(input ? "tbInputOK" : "tbOutputOK");
    DrawWidget *display = input ? fx->window()->inputDisplay() : fx->window()->outputDisplay();
    DrawWidget *other = input ? fx->window()->outputDisplay() : fx->window()->inputDisplay();
    QCOMPARE(display->columns(), 8000);

    TestSupport::reveal(spin);
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, QString::number(width));
    QCOMPARE(spin->value(), width);
    if (pressEnter)
        QTest::keyClick(spin, Qt::Key_Return);
    else
        QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(display->columns(), width);
    QCOMPARE(other->columns(), 8000);

    // A starting audio thread resets the canvas whatever the spin box shows.
    QVERIFY2(fx->connectAny({}, false), qPrintable(fx->errorText()));
    QTRY_COMPARE(display->columns(), 8000);
    QCOMPARE(spin->value(), width);
    QVERIFY(fx->disconnect());
}

int main(int argc, char *argv[])
{
    return TestSupport::runSoundWindowTest<TstAudioPage>(argc, argv);
}

#include "tst_audiopage.moc"
