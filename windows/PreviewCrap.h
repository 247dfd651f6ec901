#pragma once

#include "preview.h"

#include <QDialog>
#include <string>

class QPlainTextEdit;

namespace qvext {

// Shows the working text of a preview, read-only, with the replacements marked.
class PreviewCrap final : public QDialog {
    Q_OBJECT

public:
    // preview: the file's text with every replacement made and where those lie in it;
    // fileName: the previewed entry, shown in the title.
    PreviewCrap(const PreviewResult &preview, const QString &fileName, QWidget *owner);

private:
    void onLoad(const PreviewResult &preview, const QString &fileName);

    QPlainTextEdit *m_textView;
};

} // namespace qvext
