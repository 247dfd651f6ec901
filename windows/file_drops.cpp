/*
 * Turns file-manager drags into additions to a file list. An event filter on a view and its
 * viewport reads each drag's URI list. It refuses the drag when no local path comes out or mayTake
 * says no; otherwise it asks for a copy and hands the paths on only at the drop. addDropped then
 * either appends plain files directly, holding back names a list file cannot hold and warning
 * about them, or opens an Add Folder Tree window when any path is a folder.
 */
#include "file_drops.h"

#include "AddFolderTree.h"
#include "desktop.h"
#include "dropped_paths.h"
#include "file_list.h"
#include "list_file.h"
#include "messages.h"
#include "path_text.h"
#include "window_context.h"

#include <QAbstractItemView>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace qvext {
namespace {

constexpr auto kUriList = "text/uri-list";

// Watches the view and its viewport, which is where a drag over the rows arrives.
class DropTarget final : public QObject {
public:
    DropTarget(QObject *parent, std::function<bool()> mayTake,
               std::function<void(const QByteArrayList &)> dropped)
        : QObject(parent)
        , m_mayTake(std::move(mayTake))
        , m_dropped(std::move(dropped))
    {
    }

protected:
    // Enter and move must be accepted as well as the drop, since a drag refused on entering never
    // reaches Drop. Returning true keeps the view's own drag handling out of all three.
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            break;
        default:
            return false;
        }
        auto *drag = static_cast<QDropEvent *>(event);
        const QByteArrayList paths =
            drag->mimeData() ? droppedPaths(drag->mimeData()->data(QLatin1String(kUriList)))
                             : QByteArrayList();
        // Ignored but still consumed, so the view's built-in drop handling does not take it
        // either.
        if (paths.isEmpty() || !m_mayTake()) {
            event->ignore();
            return true;
        }
        // A copy: the file manager must not take a move for done and remove the files.
        if (drag->possibleActions() & Qt::CopyAction)
            drag->setDropAction(Qt::CopyAction);
        else
            drag->setDropAction(drag->proposedAction());
        drag->accept();
        if (event->type() == QEvent::Drop)
            m_dropped(paths);
        return true;
    }

private:
    std::function<bool()> m_mayTake;
    std::function<void(const QByteArrayList &)> m_dropped;
};

// stat follows links, so a link to a folder counts as a folder; a path that cannot be stat'd
// counts as a file.
bool isFolder(const QByteArray &path)
{
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void takeFileDrops(QAbstractItemView *view, std::function<bool()> mayTake,
                   std::function<void(const QByteArrayList &)> dropped)
{
    // Parented to the view, so the filter is deleted with it.
    auto *target = new DropTarget(view, std::move(mayTake), std::move(dropped));
    view->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
    view->installEventFilter(target);
    view->viewport()->installEventFilter(target);
}

void appendNames(WindowContext &context, FileList &target, const QByteArrayList &paths,
                 QWidget *owner)
{
    QByteArrayList held;
    QByteArrayList refused;
    for (const QByteArray &path : paths)
        (listFileCanHold(path) ? held : refused).append(path);
    target.append(held);
    if (refused.isEmpty())
        return;
    const QString first = displayPath(refused.first());
    // Three refused paths, for example, give "3 files were not added…", followed by the first
    // one's shown path.
    const QString text =
        refused.size() == 1
            ? QStringLiteral("%1 was not added: its name holds a line break, which a list "
                             "file cannot hold.")
                  .arg(first)
            : QStringLiteral("%1 files were not added, as their names hold a line break, which "
                             "a list file cannot hold. The first is %2.")
                  .arg(refused.size())
                  .arg(first);
    context.desktop.message(owner, QMessageBox::Warning, Messages::title(), text);
}

void addDropped(WindowContext &context, FileList &target, const QByteArrayList &paths,
                const QString &pattern, QWidget *owner)
{
    if (std::none_of(paths.begin(), paths.end(), isFolder)) {
        appendNames(context, target, paths, owner);
        return;
    }
    // Opened without waiting: the drop's event returns at once, the walk goes on.
    auto *window = new AddFolderTree(context, target, paths, pattern, owner);
    // The window deletes itself on close, so nothing here keeps the pointer.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->open();
    window->start();
}

} // namespace qvext
