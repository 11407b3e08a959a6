#include "toolkittranslator.h"

#include "toolkitversion.h"

#include <QFileInfo>

#include <cstring>

namespace {

// Contexts whose texts are error strings of the network and file layer.
const char *const untranslatedContexts[] = {
        "QAbstractSocket", "QNativeSocketEngine", "QUdpSocket",    "QIODevice",
        "QFile",           "QFileDevice",         "QFSFileEngine", "QSaveFile",
};

bool isUntranslatedContext(const char *context)
{
    if (!context)
        return false;
    for (const char *name : untranslatedContexts) {
        if (std::strcmp(context, name) == 0)
            return true;
    }
    return false;
}

// The catalogue suffixes to try for one of the locale's languages, most
// specific first: "pt_BR" and "pt" for "pt-BR". None for English, the
// toolkit's own language, and for the C locale.
QStringList candidatesOf(const QString &uiLanguage)
{
    QString name = uiLanguage;
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QString language = name.section(QLatin1Char('_'), 0, 0).toLower();
    if (language.isEmpty() || language == QLatin1String("en") || language == QLatin1String("c"))
        return {};
    QStringList candidates;
    const QStringList parts = name.split(QLatin1Char('_'));
    for (int count = parts.size(); count > 1; --count)
        candidates.append(QStringList(parts.mid(0, count)).join(QLatin1Char('_')));
    candidates.append(language);
    return candidates;
}

} // namespace

ToolkitTranslator::ToolkitTranslator(QObject *parent)
    : QTranslator(parent)
{ }

QString ToolkitTranslator::defaultDirectory()
{
    return ToolkitVersion::translationsDirectory();
}

bool ToolkitTranslator::load(const QLocale &locale, const QString &directory)
{
    QStringList suffixes;
    for (const QString &name : locale.uiLanguages()) {
        for (const QString &suffix : candidatesOf(name)) {
            if (!suffixes.contains(suffix))
                suffixes.append(suffix);
        }
    }
    suffixes.append(QStringLiteral("ru"));

    for (const QString &suffix : qAsConst(suffixes)) {
        const QString file = QStringLiteral("%1/qt_%2.qm").arg(directory, suffix);
        // QTranslator's own search would fall back to other names (English
        // among them); only this language's catalogue counts.
        if (QFileInfo::exists(file) && QTranslator::load(file)) {
            loadedLanguage = suffix;
            return true;
        }
    }
    loadedLanguage.clear();
    return false;
}

QString ToolkitTranslator::translate(const char *context, const char *sourceText,
                                     const char *disambiguation, int n) const
{
    if (isUntranslatedContext(context))
        return QString();
    return QTranslator::translate(context, sourceText, disambiguation, n);
}
