/*
 * Formats the messages about list files and loads a list file into the shared file list.
 * openListFile shows a busy pointer while loadList runs. It then reports a refusal (the file is
 * not a list) or a read failure in a warning, or reports success on the status line with the new
 * entry count.
 */
#include "list_opening.h"

#include "desktop.h"
#include "folder_paths.h"
#include "list_file.h"
#include "messages.h"
#include "path_text.h"
#include "window_context.h"

#include <QGuiApplication>
#include <variant>

namespace qvext {

QString entryCount(qsizetype count)
{
    // Only a count of exactly one takes the singular, so zero reads "0 entries".
    return count == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(count);
}

QString listFileFailure(const QString &what, const QByteArray &path, const FileFailure &failure)
{
    return QStringLiteral("The file list could not be %1: %2.")
        .arg(what.arg(displayPath(path)), Messages::reason(failure));
}

void showListDone(WindowContext &context, const QString &what, const QByteArray &path)
{
    // When the context has no status line, nothing is said.
    if (context.showStatus)
        context.showStatus(
            what.arg(displayPath(lastName(path)), entryCount(context.fileList.count())));
}

bool openListFile(WindowContext &context, QWidget *parent, const QByteArray &path)
{
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    const std::optional<ListFileError> error = loadList(context.fileList, path);
    // The pointer is restored before any message box, so the warning does not appear under the
    // busy pointer.
    QGuiApplication::restoreOverrideCursor();
    if (error) {
        const auto *problem = std::get_if<ListFileProblem>(&*error);
        context.desktop.message(parent, QMessageBox::Warning, Messages::title(),
                                problem ? listFileRefusal(path, *problem)
                                        : listFileFailure(QStringLiteral("opened from %1"), path,
                                                          std::get<FileFailure>(*error)));
        return false;
    }
    showListDone(context, QStringLiteral("Loaded the file list %1: %2."), path);
    return true;
}

} // namespace qvext
