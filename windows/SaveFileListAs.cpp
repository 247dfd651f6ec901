#include "SaveFileListAs.h"

#include "folder_browser.h"
#include "list_file.h"
#include "path_text.h"
#include "window_context.h"

#include <QLineEdit>
#include <QPushButton>

namespace qvext {

SaveFileListAs::SaveFileListAs(WindowContext &context, QWidget *owner)
    : ListFileDialog(context, owner, QStringLiteral("Save File List As"), 3585,
                     QStringLiteral("&Save"))
{
    setObjectName(QStringLiteral("SaveFileListAs"));
    setFocusOrder({m_browser->drives(), m_browser->folders(), m_browser->files(), m_nameField,
                   m_actionButton, m_cancelButton});
}

std::optional<FileFailure> SaveFileListAs::act(const QString &path)
{
    return saveList(m_context.fileList, pathBytes(path));
}

} // namespace qvext
