#pragma once

#include "scan_replace.h"

#include <QDialog>
#include <string>

class QPlainTextEdit;

namespace qvext {

// Shows the working text of a preview, read-only, with the replacements marked.
class PreviewCrap final : public QDialog {
    Q_OBJECT

public:
    // workingText: the file's text with every replacement made; spans: where those lie in
    // it; fileName: the previewed entry, shown in the title.
    PreviewCrap(const std::string &workingText, const Spans &spans, const QString &fileName,
                QWidget *owner);

private:
    void onLoad(const std::string &workingText, const Spans &spans, const QString &fileName);

    QPlainTextEdit *m_textView;
};

} // namespace qvext
