// The remembered-settings file on arbitrary bytes: the settings store with
// its filter of typed values, every reader of stored values, the restore of
// the window's remembered choices into the form, and a save. Nothing that
// QSettings decodes may claim a type of its own (a "@Variant" can ask for
// any amount of memory); the filter keeps what it keeps byte for byte and
// changes nothing twice; a value read is well-formed and in range; a saved
// file holds no typed value either.
#include "fuzzinput.h"
#include "pages/soundpagesettings.h"
#include "parts/connectionpanelsettings.h"
#include "settingsstore.h"
#include "storedvalue.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>

#include "ui_mainwindow.h"

namespace {

QTemporaryDir *folder = nullptr;
QString storeFile;
QMainWindow *window = nullptr;
Ui::MainWindow *form = nullptr;

const char *const Keys[] = {"listenMode",  "listenAddress", "listenPort", "listenId",
                            "routing",     "commandPort",   "soundPort",  "soundSource",
                            "inputDevice", "outputDevice",  "sampleRate", "wavFile",
                            "newestFirst", "geometry",      "state"};

void checkReaders(const QVariant &value)
{
    if (const auto number = StoredValue::integer(value, 1, 65534))
        FUZZ_CHECK(*number >= 1 && *number <= 65534);
    StoredValue::flag(value);
    if (const auto text = StoredValue::text(value, 15)) {
        FUZZ_CHECK(text->size() <= 15);
        for (const QChar c : *text)
            FUZZ_CHECK(c.category() != QChar::Other_Control);
    }
    if (const auto choice = StoredValue::choice(value, {"any", "address", "id"}))
        FUZZ_CHECK(*choice == QLatin1String("any") || *choice == QLatin1String("address")
                   || *choice == QLatin1String("id"));
    if (const auto address = StoredValue::address(value))
        FUZZ_CHECK(StoredValue::isAddress(*address));
}

QByteArray readStore()
{
    QFile file(storeFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    folder = new QTemporaryDir;
    FUZZ_CHECK(folder->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder->path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder->path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder->filePath(QStringLiteral("data"))));
    static QApplication app(*argc, *argv);
    storeFile = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                          QStringLiteral("dormikon.ru"), QStringLiteral("vexo-emu"))
                        .fileName();
    QDir().mkpath(QFileInfo(storeFile).path());
    window = new QMainWindow;
    form = new Ui::MainWindow;
    form->setupUi(window);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 mode = input.takeU8();
    const QByteArray text = input.takeRest();

    // The filter on its own.
    const QByteArray kept = SettingsStore::withoutTypedValues(text);
    FUZZ_CHECK(kept.size() <= text.size());
    FUZZ_CHECK(SettingsStore::withoutTypedValues(kept) == kept);

    {
        QFile file(storeFile);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(text) == text.size());
    }
    const QString group = SettingsStore::windowGroup();
    for (const char *key : Keys)
        checkReaders(SettingsStore::load(group, QLatin1String(key)));
    // Another group, as the file names it.
    checkReaders(SettingsStore::load(QStringLiteral("Other"), QStringLiteral("x")));

    // The restore reads the WAV file that the store names: only one of the
    // fuzzer's own folder, not whatever the machine holds under that name.
    const std::optional<QString> wav =
            StoredValue::text(SettingsStore::load(group, QStringLiteral("wavFile")));
    if (!wav || wav->isEmpty()
        || (QDir::isAbsolutePath(*wav)
            && QDir::cleanPath(*wav).startsWith(folder->path() + QLatin1Char('/')))) {
        ConnectionPanelSettings connection({form->rbListen, form->rbAddress, form->rbID,
                                            form->leListenAddress, form->sbListenPort,
                                            form->cbRouting, form->sbListedID, form->lLocal,
                                            form->lLocalCmd, form->sbLocalCmd, form->lLocalSnd,
                                            form->sbLocalSnd, form->btnConnect},
                                           nullptr);
        SoundPageSettings sound(
                {form->tabWidget, form->sbServicePort, form->cbFreq, form->rbSndSource_Dev,
                 form->rbSndSource_File, form->cbSndSource_Devices, form->hsInput, form->leFileName,
                 form->btnOpenWAV, form->cbSndTarget_Devices, form->hsOutput, form->frInput,
                 form->cbInputShow, form->sbInputFreq, form->tbInputOK, form->frOutput,
                 form->cbOutputShow, form->sbOutputFreq, form->tbOutputOK},
                nullptr);
    }

    if (mode & 0x01) {
        SettingsStore::save(group, QStringLiteral("listenPort"), int(mode));
        FUZZ_CHECK(SettingsStore::withoutTypedValues(readStore()) == readStore());
    }
    if (mode & 0x02)
        SettingsStore::remove(group, QStringLiteral("listenAddress"));
    QFile::remove(storeFile);
    return 0;
}
