#pragma once

#include <QByteArrayList>
#include <QString>
#include <functional>

class QAbstractItemView;
class QWidget;

namespace qvext {

class FileList;
struct WindowContext;

// Lets a list box take files and folders dragged from a file manager. While mayTake says
// so, a drag carrying local files is welcome, as a copy; dropped gets their paths, in the
// order they were dragged.
void takeFileDrops(QAbstractItemView *view, std::function<bool()> mayTake,
                   std::function<void(const QByteArrayList &)> dropped);

// Appends names the user picked or dropped to target, but for those a list file cannot hold
// (a line break would split them in two), which a message over owner names.
void appendNames(WindowContext &context, FileList &target, const QByteArrayList &paths,
                 QWidget *owner);

// Adds dropped paths to target. Files alone are appended as Add appends a picked name; with
// folders among them, an Add Folder Tree window over owner adds everything in order, the
// folders' files that match pattern, at once and with the options last used.
void addDropped(WindowContext &context, FileList &target, const QByteArrayList &paths,
                const QString &pattern, QWidget *owner);

} // namespace qvext
