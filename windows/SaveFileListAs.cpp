#include "SaveFileListAs.h"

#include "General1.h"
#include "folder_browser.h"
#include "list_file.h"

#include <QLineEdit>
#include <QPushButton>

namespace qvext {

SaveFileListAs::SaveFileListAs(General1 &main)
    : ListFileDialog(main, QStringLiteral("Save File List As"), 3585, QStringLiteral("&Save"))
{
    setObjectName(QStringLiteral("SaveFileListAs"));
    setFocusOrder({Drive1, Dir1, File1, Text1, Command1, Command2});
}

FileError SaveFileListAs::act(const QString &path)
{
    return saveList(m_main.fileList(), path);
}

} // namespace qvext
