#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace qvext {

class General1;

// Shows the working text of the last preview, read-only, with the replacements marked.
class PreviewCrap final : public QDialog {
    Q_OBJECT

public:
    explicit PreviewCrap(General1 &main);

private:
    void Form_Load();

    General1 &m_main;
    QPlainTextEdit *PreviewText;
};

} // namespace qvext
