/*
 * Builds the dialog that list files share: a folder browser filtered to "*.lst", a name box preset
 * to "default.lst", and an action button and a Cancel button, all placed in twips. Picking a name
 * in the list copies it into the name box. The action button, Enter (it is the default button) or
 * a double-click in the list works out the path with chosenPath and asks mayAct. It then runs the
 * subclass's act and closes the dialog only when act succeeds.
 */
#include "list_file_dialog.h"

#include "controls.h"
#include "folder_browser.h"
#include "folder_paths.h"
#include "fonts.h"
#include "path_text.h"
#include "twips.h"
#include "window_context.h"

#include <QLineEdit>
#include <QPushButton>

namespace qvext {

ListFileDialog::ListFileDialog(WindowContext &context, QWidget *owner, const QString &caption,
                               double clientHeight, const QString &actionCaption)
    : QDialog(owner, kFixedDialog)
    , m_context(context)
{
    setWindowTitle(caption);
    setFont(windowFont());
    setModal(true);
    // The width is fixed at 2535 twips and the caller gives the height.
    setFixedSize(twipsSize(2535, clientHeight));

    m_browser = new FolderBrowser(this, QStringLiteral("*.lst"), context.desktop, this);
    placeTwips(m_browser->drives(), 120, 120, 2295, 315);
    placeTwips(m_browser->folders(), 120, 480, 2295, 1215);
    placeTwips(m_browser->files(), 120, 1680, 2295, 1065);
    m_nameField = new QLineEdit(QStringLiteral("default.lst"), this);
    m_nameField->setObjectName(QStringLiteral("Text1"));
    placeTwips(m_nameField, 120, 2760, 2295, 285);
    m_actionButton = makeButton(this, "Command1", actionCaption, 120, 3120, 1095, 375);
    m_actionButton->setDefault(true);
    m_cancelButton = makeButton(this, "Command2", QStringLiteral("&Cancel"), 1320, 3120, 1095, 375);

    connect(m_browser->files(), &FileNameList::nameSelected, this, &ListFileDialog::onNameSelected);
    connect(m_browser->files(), &FileNameList::nameDoubleClicked, this,
            &ListFileDialog::onActionClicked);
    connect(m_actionButton, &QPushButton::clicked, this, &ListFileDialog::onActionClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    centreWindow(this, 175);
}

QByteArray ListFileDialog::chosenPath() const
{
    const QByteArray folder = m_browser->folders()->path();
    const QString typed = m_nameField->text();
    // The picked bytes are used only while the box shows exactly the picked text. After any edit,
    // the typed text is read instead. For example, a picked name that is not UTF-8 keeps its own
    // bytes rather than the bytes of its shown text.
    if (!m_pickedText.isNull() && typed == m_pickedText)
        return joinPath(folder, m_pickedName);
    return typedPath(folder, typed);
}

bool ListFileDialog::mayAct(const QByteArray &)
{
    return true;
}

void ListFileDialog::setFocusOrder(const QList<QWidget *> &order)
{
    chainFocus(order);
    // value(0) gives null for an empty order, and then no control is given the focus at showing.
    m_firstFocus = order.value(0);
}

void ListFileDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    showFocusFromTheStart(this);
    if (m_firstFocus)
        m_firstFocus->setFocus(Qt::OtherFocusReason);
}

void ListFileDialog::onNameSelected()
{
    m_pickedName = m_browser->files()->fileName();
    m_pickedText = displayPath(m_pickedName);
    m_nameField->setText(m_pickedText);
}

void ListFileDialog::onActionClicked()
{
    const QByteArray path = chosenPath();
    if (!mayAct(path))
        return;
    if (act(path))
        accept();
}

} // namespace qvext
