#include "OpenFileList.h"

#include "folder_browser.h"
#include "list_file.h"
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

std::optional<FileFailure> OpenFileList::act(const QByteArray &path)
{
    return loadList(m_context.fileList, path);
}

} // namespace qvext
