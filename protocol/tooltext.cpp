#include "tooltext.h"

#include <QByteArray>

namespace ToolText {

bool russian()
{
    // The locale of messages as the C library picks it: the first of these
    // that is set. Read once: it does not change while a program runs.
    static const bool value = [] {
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const QByteArray locale = qgetenv(name);
            if (!locale.isEmpty())
                return locale.startsWith("ru");
        }
        return false;
    }();
    return value;
}

QString pick(const char *english, const char *russian)
{
    return QString::fromUtf8(ToolText::russian() ? russian : english);
}

QString echoed(const QString &text, int maxLength)
{
    QString shown = text.left(maxLength);
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    if (text.size() > maxLength)
        shown += QStringLiteral("…");
    return shown;
}

} // namespace ToolText
