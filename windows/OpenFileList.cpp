#include "OpenFileList.h"

#include "General1.h"
#include "folder_browser.h"
#include "list_file.h"

#include <QLineEdit>
#include <QPushButton>

namespace qvext {

OpenFileList::OpenFileList(General1 &main)
    : ListFileDialog(main, QStringLiteral("Open File List"), 3570, QStringLiteral("&Open"))
{
    setObjectName(QStringLiteral("OpenFileList"));
    setFocusOrder({Command2, Command1, Text1, File1, Dir1, Drive1});
}

FileError OpenFileList::act(const QString &path)
{
    return loadList(m_main.fileList(), path);
}

} // namespace qvext
