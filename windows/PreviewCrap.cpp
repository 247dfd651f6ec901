#include "PreviewCrap.h"

#include "General1.h"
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

PreviewCrap::PreviewCrap(General1 &main)
    : QDialog(&main, kFixedDialog)
    , m_main(main)
    , PreviewText(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("PreviewCrap"));
    setFont(windowFont());
    setWindowTitle(QStringLiteral("Preview"));
    setModal(true);
    setFixedSize(twipsSize(7680, 5115));
    setBackground(this, QColor(0, 128, 128));

    PreviewText->setObjectName(QStringLiteral("PreviewText"));
    PreviewText->setReadOnly(true);
    PreviewText->setLineWrapMode(QPlainTextEdit::NoWrap);
    PreviewText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PreviewText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PreviewText->setFont(platformFont(Face::Fixedsys, 9));
    PreviewText->setUndoRedoEnabled(false);
    setBackground(PreviewText, Qt::white, QPalette::Base);
    setTextColour(PreviewText, Qt::black, QPalette::Text);
    placeTwips(PreviewText, 0, 0, 7680, 5115);
    Form_Load();
}

void PreviewCrap::Form_Load()
{
    const General1::WorkingText &working = m_main.editingArea();
    const ShownPreview shown = shownPreview(working.bytes, working.spans);
    PreviewText->setPlainText(shown.text);
    QTextCursor cursor(PreviewText->document());
    QTextCharFormat marked;
    marked.setBackground(kReplacedBackground);
    cursor.beginEditBlock();
    for (const ShownPreview::Range &r : shown.replacements) {
        cursor.setPosition(r.start);
        cursor.setPosition(r.start + r.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(marked);
    }
    cursor.endEditBlock();
    PreviewText->moveCursor(QTextCursor::Start);

    FileList &list = m_main.fileList();
    setWindowTitle(QStringLiteral("Preview - ") + list.entryAt(list.selectedIndex()));
    centreWindow(this, 175);
}

} // namespace qvext
