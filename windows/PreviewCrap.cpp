#include "PreviewCrap.h"

#include "controls.h"
#include "fonts.h"
#include "preview_text.h"
#include "twips.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace qvext {
namespace {

const QColor kReplacedBackground(255, 236, 150);

} // namespace

PreviewCrap::PreviewCrap(const PreviewResult &preview, const QString &fileName, QWidget *owner)
    : QDialog(owner, kFixedDialog)
    , m_textView(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("PreviewCrap"));
    setFont(windowFont());
    setWindowTitle(QStringLiteral("Preview"));
    setModal(true);
    setFixedSize(twipsSize(7680, 5115));
    setBackground(this, QColor(0, 128, 128));

    m_textView->setObjectName(QStringLiteral("PreviewText"));
    m_textView->setReadOnly(true);
    m_textView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_textView->setFont(platformFont(Face::Fixedsys, 9));
    m_textView->setUndoRedoEnabled(false);
    setBackground(m_textView, Qt::white, QPalette::Base);
    setTextColour(m_textView, Qt::black, QPalette::Text);
    placeTwips(m_textView, 0, 0, 7680, 5115);
    onLoad(preview, fileName);
}

void PreviewCrap::onLoad(const PreviewResult &preview, const QString &fileName)
{
    const ShownPreview shown = shownPreview(preview.text, preview.starts, preview.replaceLength);
    m_textView->setPlainText(shown.text);
    QTextCursor cursor(m_textView->document());
    QTextCharFormat marked;
    marked.setBackground(kReplacedBackground);
    cursor.beginEditBlock();
    for (const ShownPreview::Range &r : shown.replacements) {
        cursor.setPosition(r.start);
        cursor.setPosition(r.start + r.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(marked);
    }
    cursor.endEditBlock();
    m_textView->moveCursor(QTextCursor::Start);

    setWindowTitle(QStringLiteral("Preview - ") + fileName);
    centreWindow(this, 175);
}

} // namespace qvext
