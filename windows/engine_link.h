#pragma once

#include "file_list.h"
#include "line_breaks.h"
#include "native_path.h"
#include "replacement_run.h"

#include <QString>
#include <string>

class QPlainTextEdit;

namespace qvext {

// What the windows hand to the engine, and how they read its texts back.

// A text field's text exactly as typed: no character is changed (a no-break space stays
// one), and every line break is marked '\n'.
QString fieldText(const QPlainTextEdit *field);
// The two texts as the engine takes them: in the system's 8-bit encoding, line breaks marked.
ExchangeTexts exchangeTexts(const QString &find, const QString &replace);
RunRequest runRequest(const FileList &list, const ExchangeTexts &texts, double progressMax);
QString fromEngine(const std::string &text);

} // namespace qvext
