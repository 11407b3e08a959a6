#pragma once

// Settings profiles of the "Сетевые настройки" page: the page's values saved
// to a JSON file and loaded back into it, in the format of the command-line
// tool's "settings read" and "settings write". The unit's own identity (its
// address, ID and PIN) is marked on the page (in italics, with a tool tip)
// and goes into a file or comes out of one only when the operator says so,
// so that a profile loaded for another unit does not give it this unit's
// address.

#include "netsettingscommand.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QPushButton;
class QWidget;

class NetSettingsProfile : public QObject
{
    Q_OBJECT

public:
    // How the page's values are read and shown.
    struct Access
    {
        std::function<Protocol::NetSettingsForm()> read;
        std::function<void(const Protocol::NetSettingsForm &)> show;
    };
    enum class Identity { Leave, Take };

    // `page` is the network settings page. Adds the button "Профиль" with "Сохранить в файл..." and
    // "Загрузить из файла..." beside the page's read and write switches; `window` parents the
    // dialogs.
    NetSettingsProfile(QWidget *page, QWidget *window, const Access &access, QObject *parent);

    // Writes the page's values; with Identity::Leave without the identity.
    bool save(const QString &path, Identity identity, QString *error);
    // Puts the file's values into the page; keys the file leaves out keep
    // the page's values, and so does the identity with Identity::Leave.
    bool load(const QString &path, Identity identity, QString *error);

    // The buttons' dialogs: the file, then whether the identity goes too.
    void saveWithDialog();
    void loadWithDialog();

private:
    // The identity's fields, as their labels name them, with the values.
    QString identityText(const Protocol::NetSettingsForm &form) const;

    QWidget *window;
    Access page;
    QPushButton *button;
    QAction *saveAction;
    QAction *loadAction;
    QString deviceIpLabel;
    QString numberLabel;
    QString pinLabel;
    QString folder; // of the last file, for the next dialog
};
