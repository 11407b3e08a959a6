#pragma once

// The language of the tools' own texts (the command-line program's messages
// and help, the settings-file checks): Russian under a Russian locale, English
// otherwise. The protocol's texts, which the window shows too, stay as they
// are in every locale.

#include <QString>

namespace ToolText {

// True when the user's locale (LC_ALL, LC_MESSAGES, LANG) is a Russian one.
bool russian();

// `english` or `russian` (both UTF-8) by the user's locale.
QString pick(const char *english, const char *russian);

// Outside input as a message shows it: control characters as '?', and cut
// to `maxLength` characters with an ellipsis.
QString echoed(const QString &text, int maxLength = 64);

} // namespace ToolText
