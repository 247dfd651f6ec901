/*
 * Turns what the windows hold into the engine's byte strings: field text with one kind of line
 * break, the exchange texts in the local 8-bit encoding with breaks marked, and list entries as
 * their raw bytes.
 */
#include "engine_link.h"

#include "path_text.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace qvext {

QString fieldText(const QPlainTextEdit *field)
{
    QString text = field->document()->toRawText();
    // The raw text keeps paragraph ends as U+2029 and soft breaks as U+2028; both become '\n'.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

ExchangeTexts exchangeTexts(const QString &find, const QString &replace)
{
    return {markLineBreaks(find.toLocal8Bit().toStdString()),
            markLineBreaks(replace.toLocal8Bit().toStdString())};
}

std::vector<std::string> enginePaths(const FileList &list)
{
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(list.count()));
    for (const QByteArray &entry : list.entries())
        paths.push_back(enginePath(entry));
    return paths;
}

} // namespace qvext
