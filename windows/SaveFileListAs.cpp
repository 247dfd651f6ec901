/*
 * Saves the main window's file list as a list file through the ListFileDialog base. mayAct decides
 * whether saving may go ahead: it refuses while any entry holds a line break and asks before an
 * existing file is replaced. act writes the list, then warns on a failure or reports the saved
 * file.
 */
#include "SaveFileListAs.h"

#include "desktop.h"
#include "folder_browser.h"
#include "folder_paths.h"
#include "list_file.h"
#include "list_opening.h"
#include "messages.h"
#include "path_text.h"
#include "window_context.h"

#include <QLineEdit>
#include <QPushButton>
#include <sys/stat.h>

namespace qvext {

SaveFileListAs::SaveFileListAs(WindowContext &context, QWidget *owner)
    : ListFileDialog(context, owner, QStringLiteral("Save File List As"), 3585,
                     QStringLiteral("&Save"))
{
    setObjectName(QStringLiteral("SaveFileListAs"));
    setFocusOrder({m_browser->drives(), m_browser->folders(), m_browser->files(), m_nameField,
                   m_actionButton, m_cancelButton});
}

bool SaveFileListAs::mayAct(const QByteArray &path)
{
    // Only the first offending entry is named. With three such entries, the text adds that 2 more
    // entries hold one too and asks to remove them.
    const auto unlistable = entriesNoListCanHold(m_context.fileList.entries());
    if (!unlistable.empty()) {
        const auto &[number, entry] = unlistable.front();
        QString text = QStringLiteral("The file list cannot be saved: entry %1, %2, holds a line "
                                      "break, which a list file cannot hold.")
                           .arg(number)
                           .arg(displayPath(entry));
        if (unlistable.size() > 1)
            text += QStringLiteral(" %1 more entries hold one too.").arg(unlistable.size() - 1);
        text += unlistable.size() > 1 ? QStringLiteral(" Remove them from the list first.")
                                      : QStringLiteral(" Remove it from the list first.");
        m_context.desktop.message(this, QMessageBox::Warning, Messages::title(), text);
        return false;
    }
    struct stat info {};
    // When stat fails, as it does for a path that does not exist yet, or when it finds a folder,
    // no question is asked.
    if (stat(path.constData(), &info) != 0 || S_ISDIR(info.st_mode))
        return true; // nothing to lose; a folder is refused by the saving itself
    // Replace and Keep are 0 and 1, the indexes of the two captions. Keep is passed for both final
    // arguments, and only the answer Replace lets the save go on.
    enum { Replace, Keep };
    const QString question =
        QStringLiteral("Replace the existing list file %1?").arg(displayPath(lastName(path)));
    return m_context.desktop.ask(this, QMessageBox::Question, Messages::title(), question,
                                 {QStringLiteral("&Replace"), QStringLiteral("&Keep the old file")},
                                 Keep, Keep) == Replace;
}

bool SaveFileListAs::act(const QByteArray &path)
{
    // saveList gives back a failure or nothing; on a failure the warning names the path and act
    // returns false.
    if (const std::optional<FileFailure> bad = saveList(m_context.fileList, path)) {
        m_context.desktop.message(this, QMessageBox::Warning, Messages::title(),
                                  listFileFailure(QStringLiteral("saved as %1"), path, *bad));
        return false;
    }
    showListDone(m_context, QStringLiteral("Saved the file list as %1: %2."), path);
    return true;
}

} // namespace qvext
