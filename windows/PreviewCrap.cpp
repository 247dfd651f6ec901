#include "PreviewCrap.h"

#include "controls.h"
#include "fonts.h"
#include "preview_view.h"
#include "twips.h"

namespace qvext {

PreviewCrap::PreviewCrap(PreviewDocument document, const QString &fileName, QWidget *owner)
    : QDialog(owner, kFixedDialog)
    , m_textView(new PreviewView(this))
{
    setObjectName(QStringLiteral("PreviewCrap"));
    setFont(windowFont());
    setWindowTitle(QStringLiteral("Preview"));
    setModal(true);
    setFixedSize(twipsSize(7680, 5115));
    setBackground(this, QColor(0, 128, 128));

    m_textView->setObjectName(QStringLiteral("PreviewText"));
    m_textView->setFont(platformFont(Face::Fixedsys, 9));
    // The field covers the teal window whole: its frame, scroll bars and their corner are
    // the field's own, drawn in the grey of a window, not in the teal.
    setBackground(m_textView, kDefaultWindowGrey);
    setBackground(m_textView, Qt::white, QPalette::Base);
    setTextColour(m_textView, Qt::black, QPalette::Text);
    placeTwips(m_textView, 0, 0, 7680, 5115);
    onLoad(std::move(document), fileName);
}

void PreviewCrap::onLoad(PreviewDocument document, const QString &fileName)
{
    m_textView->setDocument(std::move(document));
    m_textView->setFocus(Qt::OtherFocusReason);
    setWindowTitle(QStringLiteral("Preview - ") + fileName);
    centreWindow(this, 175);
}

} // namespace qvext
