#include "engine_link.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace qvext {

QString fieldText(const QPlainTextEdit *field)
{
    QString text = field->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

ExchangeTexts exchangeTexts(const QString &find, const QString &replace)
{
    return {markLineBreaks(find.toLocal8Bit().toStdString()),
            markLineBreaks(replace.toLocal8Bit().toStdString())};
}

RunRequest runRequest(const FileList &list, const ExchangeTexts &texts, double progressMax)
{
    RunRequest request;
    request.paths.reserve(static_cast<std::size_t>(list.count()));
    for (const QString &entry : list.entries())
        request.paths.push_back(nativePath(entry));
    request.texts = texts;
    request.progressMax = progressMax;
    return request;
}

QString fromEngine(const std::string &text)
{
    return QString::fromLocal8Bit(text);
}

} // namespace qvext
