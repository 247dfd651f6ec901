#pragma once

#include "preview_document.h"

#include <QDialog>

namespace qvext {

class PreviewView;

// Shows the working text of a preview, read-only, with the replacements marked.
class PreviewCrap final : public QDialog {
    Q_OBJECT

public:
    // document: the file's text with every replacement made and where those lie in it;
    // fileName: the previewed entry, shown in the title.
    PreviewCrap(PreviewDocument document, const QString &fileName, QWidget *owner);

private:
    void onLoad(PreviewDocument document, const QString &fileName);

    PreviewView *m_textView;
};

} // namespace qvext
