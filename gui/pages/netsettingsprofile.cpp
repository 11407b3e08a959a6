/*
 * Adds a profile button with a menu to the settings page and carries the page's values to and from
 * a JSON file. Both directions go through the two Access functions: a save turns the form that
 * read() returns into JSON, and a load lays the file's JSON over that form and hands the result to
 * show(). The dialog methods choose the path and whether the identity goes along, then call save()
 * or load(), which show no dialogs and report failure through their error argument. Both dialogs
 * share the folder used last.
 */
#include "netsettingsprofile.h"

#include "settingsfile.h"
#include "settingsjson.h"
#include "windowhelpers.h"

#include <QAction>
#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QStandardPaths>

namespace {

// Only marked for translation here; tr(fileFilter) looks it up at run time, so the context named
// here has to stay the class name.
const char fileFilter[] =
        QT_TRANSLATE_NOOP("NetSettingsProfile", "Профили настроек (*.json);;Все файлы (*)");

// Yes, No or Cancel; No (the identity stays where it is) on Enter.
QMessageBox::StandardButton askIdentity(QWidget *window, const QString &title, const QString &text,
                                        const QString &yes, const QString &no)
{
    QMessageBox box(QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, window);
    // Only the captions change: exec() still returns Yes, No or Cancel, which the callers compare
    // with.
    box.button(QMessageBox::Yes)->setText(yes);
    box.button(QMessageBox::No)->setText(no);
    box.button(QMessageBox::Cancel)->setText(NetSettingsProfile::tr("Отмена"));
    box.setDefaultButton(QMessageBox::No);
    // Escape or closing the window counts as Cancel, so the callers stop without touching file or
    // page.
    box.setEscapeButton(QMessageBox::Cancel);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

// Inside this constructor `page` is the widget; in the other methods the same name means the
// Access member. The label texts are copied once, here, for the questions asked later.
NetSettingsProfile::NetSettingsProfile(QWidget *page, QWidget *window, const Access &access,
                                       QObject *parent)
    : QObject(parent)
    , window(window)
    , page(access)
    , button(new QPushButton(tr("Профиль"), namedChild<QFrame>(page, "frame_10")))
    , saveAction(new QAction(tr("Сохранить в файл..."), button))
    , loadAction(new QAction(tr("Загрузить из файла..."), button))
    , deviceIpLabel(namedChild<QLabel>(page, "lNetSet_DeviceIP")->text())
    , numberLabel(namedChild<QLabel>(page, "label_24")->text())
    , pinLabel(namedChild<QLabel>(page, "label_25")->text())
    , folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
{
    button->setObjectName(QStringLiteral("btnNetSet_Profile"));
    saveAction->setObjectName(QStringLiteral("actNetSet_SaveProfile"));
    loadAction->setObjectName(QStringLiteral("actNetSet_LoadProfile"));
    button->setToolTip(tr("Профиль настроек: значения страницы в файл (в формате dormikon-cli "
                          "settings read) и из файла; значения, которых в файле нет, остаются."));
    auto *menu = new QMenu(button);
    menu->addAction(saveAction);
    menu->addAction(loadAction);
    button->setMenu(menu);
    // With another kind of layout the button stays a child of the frame but is not placed in a
    // row.
    if (auto *row = qobject_cast<QBoxLayout *>(namedChild<QFrame>(page, "frame_10")->layout()))
        row->addWidget(button);
    connect(saveAction, &QAction::triggered, this, &NetSettingsProfile::saveWithDialog);
    connect(loadAction, &QAction::triggered, this, &NetSettingsProfile::loadWithDialog);

    // The unit's own values, which a profile for other units leaves alone.
    const QString own = tr("Собственный параметр домофона: в профиль и из профиля переносится "
                           "только по выбору.");
    // The list type is spelled out because the elements are pointers to different widget classes.
    // The PIN's field is a QLineEdit despite its "sb" prefix.
    for (QWidget *widget :
         std::initializer_list<QWidget *> {namedChild<QLabel>(page, "lNetSet_DeviceIP"),
                                           namedChild<QLineEdit>(page, "leNetSet_DeviceIP"),
                                           namedChild<QLabel>(page, "label_24"),
                                           namedChild<QSpinBox>(page, "sbNetSet_DeviceNumber"),
                                           namedChild<QLabel>(page, "label_25"),
                                           namedChild<QLineEdit>(page, "sbNetSet_DevicePassword")})
        widget->setToolTip(own);
    // Their labels in italics, so that they stand out as the unit's own.
    for (QLabel *label :
         {namedChild<QLabel>(page, "lNetSet_DeviceIP"), namedChild<QLabel>(page, "label_24"),
          namedChild<QLabel>(page, "label_25")}) {
        QFont font = label->font();
        font.setItalic(true);
        label->setFont(font);
    }
}

QString NetSettingsProfile::identityText(const Protocol::NetSettingsForm &form) const
{
    // One arg() call fills all six places in a single pass, so a "%1" inside a PIN or label is not
    // replaced in turn. The quotes make an empty PIN visible as "".
    return tr("%1 %2, %3 %4, %5 \"%6\"")
            .arg(deviceIpLabel, form.deviceIp, numberLabel, QString::number(form.deviceNumber),
                 pinLabel, form.pin);
}

bool NetSettingsProfile::save(const QString &path, Identity identity, QString *error)
{
    QJsonObject object = SettingsJson::fromForm(page.read());
    if (identity == Identity::Leave)
        object = SettingsJson::withoutIdentity(object);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves an existing profile as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) < 0
        || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool NetSettingsProfile::load(const QString &path, Identity identity, QString *error)
{
    QJsonObject object;
    if (!SettingsFile::read(path, &object, error))
        return false;
    // Dropped before apply(), so the identity counts as keys the file leaves out. A file that
    // could not be read has returned already, with the page unchanged.
    if (identity == Identity::Leave)
        object = SettingsJson::withoutIdentity(object);
    page.show(SettingsJson::apply(object, page.read()));
    return true;
}

void NetSettingsProfile::saveWithDialog()
{
    const QString path = QFileDialog::getSaveFileName(
            window, tr("Сохранить профиль"), QDir(folder).filePath(QStringLiteral("profile.json")),
            tr(fileFilter));
    if (path.isEmpty())
        return;
    // Remembered as soon as a file is picked, even if the next question is cancelled.
    folder = QFileInfo(path).absolutePath();
    const QMessageBox::StandardButton answer = askIdentity(
            window, tr("Сохранить профиль"),
            tr("Сохранить в профиль и собственные параметры этого домофона (%1)?\n\nПрофиль без "
               "них годится для любого домофона.")
                    .arg(identityText(page.read())),
            tr("Сохранить с ними"), tr("Без них"));
    if (answer == QMessageBox::Cancel)
        return;
    QString error;
    // Cancel has returned above, so anything but Yes means No here.
    if (!save(path, answer == QMessageBox::Yes ? Identity::Take : Identity::Leave, &error))
        showError(window, tr("Не удалось сохранить профиль в %1: %2").arg(path, error));
}

void NetSettingsProfile::loadWithDialog()
{
    const QString path =
            QFileDialog::getOpenFileName(window, tr("Загрузить профиль"), folder, tr(fileFilter));
    if (path.isEmpty())
        return;
    folder = QFileInfo(path).absolutePath();
    QJsonObject object;
    QString error;
    if (!SettingsFile::read(path, &object, &error)) {
        showError(window, tr("Не удалось загрузить профиль из %1: %2").arg(path, error));
        return;
    }
    // Asked only when the file would change the unit's own values.
    Identity identity = Identity::Take;
    // A trial run that changes nothing on the page. With number 5 on the page, a file giving 7
    // raises the question, while a file without a number yields 5 again and raises none; Take then
    // changes no identity value.
    const Protocol::NetSettingsForm current = page.read();
    const Protocol::NetSettingsForm loaded = SettingsJson::apply(object, current);
    if (loaded.deviceIp != current.deviceIp || loaded.deviceNumber != current.deviceNumber
        || loaded.pin != current.pin) {
        const QMessageBox::StandardButton answer = askIdentity(
                window, tr("Загрузить профиль"),
                tr("Профиль задаёт собственные параметры домофона: %1.\nСейчас на странице: "
                   "%2.\n\nПеренести их из профиля?")
                        .arg(identityText(loaded), identityText(current)),
                tr("Перенести"), tr("Оставить текущие"));
        if (answer == QMessageBox::Cancel)
            return;
        identity = answer == QMessageBox::Yes ? Identity::Take : Identity::Leave;
    }
    // load() reads the file again and applies it to the page; the object parsed above served only
    // the comparison.
    if (!load(path, identity, &error))
        showError(window, tr("Не удалось загрузить профиль из %1: %2").arg(path, error));
}
