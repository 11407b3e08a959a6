#pragma once

// Qt's own texts (dialog buttons, file dialogs, context menus) in the
// operator's language: the catalogue that the Qt translations package
// installs for the system's locale, Russian when that language has none.
// The program's own texts are Russian in the source and pass unchanged.
// Error texts of sockets and files go out as the system gives them, so
// they read the same in the event list and in a report whatever the locale.

#include <QLocale>
#include <QString>
#include <QTranslator>

class ToolkitTranslator : public QTranslator
{
    Q_OBJECT

public:
    explicit ToolkitTranslator(QObject *parent = nullptr);

    // Where the Qt translations package puts its catalogues.
    static QString defaultDirectory();

    // Loads the "qt" catalogue of the first of `locale`'s languages that
    // has one in `directory`, else the Russian one. English is the toolkit's
    // own language and counts as having none. False when not even the
    // Russian catalogue is there.
    bool load(const QLocale &locale, const QString &directory = defaultDirectory());
    // The catalogue loaded ("ru", "de", "pt_BR", ...); empty before a
    // successful load.
    QString language() const { return loadedLanguage; }

    QString translate(const char *context, const char *sourceText,
                      const char *disambiguation = nullptr, int n = -1) const override;

private:
    QString loadedLanguage;
};
