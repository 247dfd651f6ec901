#pragma once

#include "file_list.h"
#include "line_breaks.h"

#include <QString>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace qvext {

// What the windows hand to the engine.

// A text field's text exactly as typed: no character is changed (a no-break space stays
// one), and every line break is marked '\n'.
QString fieldText(const QPlainTextEdit *field);
// The two texts as the engine takes them: in the system's 8-bit encoding, line breaks marked.
ExchangeTexts exchangeTexts(const QString &find, const QString &replace);
// The list's entries as the engine takes them: their bytes.
std::vector<std::string> enginePaths(const FileList &list);

} // namespace qvext
