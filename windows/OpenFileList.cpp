/*
 * The Open File List dialog reuses the shared list-file dialog with its own title, width and Open
 * button. It sets the focus order and hands the chosen path to openListFile along with the shared
 * window context.
 */
#include "OpenFileList.h"

#include "folder_browser.h"
#include "list_opening.h"
#include "window_context.h"

#include <QLineEdit>
#include <QPushButton>

namespace qvext {

OpenFileList::OpenFileList(WindowContext &context, QWidget *owner)
    : ListFileDialog(context, owner, QStringLiteral("Open File List"), 3570,
                     QStringLiteral("&Open"))
{
    setObjectName(QStringLiteral("OpenFileList"));
    setFocusOrder({m_cancelButton, m_actionButton, m_nameField, m_browser->files(),
                   m_browser->folders(), m_browser->drives()});
}

bool OpenFileList::act(const QByteArray &path)
{
    // Returns openListFile's result to the base dialog unchanged.
    return openListFile(m_context, this, path);
}

} // namespace qvext
