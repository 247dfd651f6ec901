/*
 * Builds the three linked controls of a folder picker. Each list row keeps its path bytes and its
 * level under item roles, so the shown text may be lossy while opening and selecting use exact
 * bytes. FolderBrowser sends a chosen drive or an open request through open(). There
 * DirectoryList::setPath refuses unreadable folders, and the drive chooser is synced afterwards. A
 * successful change emits pathChanged, which refills the file name list. DriveChooser holds back
 * drives reached by stepping until Enter or focus leaves.
 */
#include "folder_browser.h"

#include "controls.h"
#include "desktop.h"
#include "folder_paths.h"
#include "messages.h"
#include "name_pattern.h"
#include "path_text.h"

#include <QFile>
#include <QKeyEvent>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace qvext {
namespace {

// Rows show displayPath text, which need not turn back into the same bytes; this role holds the
// exact bytes used to open or return a name.
constexpr int kPathRole = Qt::UserRole; // a folder's or a name's bytes

// True when path is root itself or below it; the added slash keeps "/home" from holding "/homer",
// while a root ending in '/', such as "/", holds every absolute path.
bool holds(const QByteArray &root, const QByteArray &path)
{
    return path == root || path.startsWith(root.endsWith('/') ? root : root + '/');
}

constexpr int kDepthRole = Qt::UserRole + 1; // a folder's level below the root

// The browser's lists cut long names in the middle, keeping the ends that tell them apart,
// and show the whole name when the pointer rests on it.
void setUpList(QListWidget *list)
{
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    elideRowsInTheMiddle(list);
    showFocusFrame(list);
    selectOnFirstKey(list);
}

// The item joins list through its constructor; its text is only name, its tooltip the whole path.
QListWidgetItem *addEntry(QListWidget *list, const QIcon &icon, int depth, const QByteArray &name,
                          const QByteArray &path)
{
    auto *item = new QListWidgetItem(icon, displayPath(name), list);
    item->setData(kPathRole, path);
    item->setData(kDepthRole, depth);
    item->setToolTip(displayPath(path));
    return item;
}

// Indents each folder by its level, as wide as the list box and no wider. The indentation
// is drawn, not put in the text, so typing a name's first letters finds it.
class IndentedRows final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A width of 1 keeps rows from asking for a horizontal scroll bar, so long names are elided to
    // the list's width.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {1, QStyledItemDelegate::sizeHint(option, index).height()};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem indented = option;
        const int level = index.data(kDepthRole).toInt();
        // Each level shifts the row two space widths right: at level 3 with an 8-pixel space, the
        // row starts 48 pixels in.
        indented.rect.setLeft(option.rect.left() +
                              level * 2 * option.fontMetrics.horizontalAdvance(QLatin1Char(' ')));
        QStyledItemDelegate::paint(painter, indented, index);
    }
};

// The names of the folders, or of the files, in folder, in the order they are shown.
QByteArrayList namesIn(const QByteArray &folder, bool folders)
{
    QList<FolderEntry> entries;
    readFolder(folder, entries);
    QByteArrayList names;
    for (const FolderEntry &entry : std::as_const(entries)) {
        if (entry.isFolder == folders)
            names.append(entry.name);
    }
    sortAsShown(names);
    return names;
}

} // namespace

DriveChooser::DriveChooser(QWidget *parent)
    : QComboBox(parent)
{
    QByteArrayList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady())
            roots << QFile::encodeName(volume.rootPath());
    }
    // "/" is offered even when no mounted volume reports it.
    if (!roots.contains("/"))
        roots << "/";
    // The working directory's volume is the one whose root is the longest that holds it.
    const QByteArray here = currentFolder();
    QByteArray working = "/";
    // With roots "/", "/home" and "/media/x" and a working folder "/home/u", "/home" wins over "/"
    // by length.
    for (const QByteArray &root : roots) {
        if (holds(root, here) && root.size() > working.size())
            working = root;
    }
    roots.removeAll(working);
    roots.prepend(working);
    for (const QByteArray &root : roots)
        addItem(displayPath(root), root);
    connect(this, &QComboBox::activated, this, &DriveChooser::onActivated);
}

// activated comes from the arrow keys, typing and the wheel as well as from a pick in the popup;
// inside keyPressEvent or wheelEvent the drive is only remembered as pending.
void DriveChooser::onActivated()
{
    if (m_stepping) {
        m_pending = true;
        return;
    }
    m_pending = false;
    Q_EMIT driveChosen();
}

void DriveChooser::choosePending()
{
    if (!m_pending)
        return;
    m_pending = false;
    Q_EMIT driveChosen();
}

// Enter with a pending drive commits it and is consumed; otherwise m_stepping brackets the base
// handler, so any activated it sends is held as pending.
void DriveChooser::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_pending) {
        choosePending(); // and the dialog's default button is not pressed
        return;
    }
    m_stepping = true;
    QComboBox::keyPressEvent(event);
    m_stepping = false;
}

void DriveChooser::wheelEvent(QWheelEvent *event)
{
    m_stepping = true;
    QComboBox::wheelEvent(event);
    m_stepping = false;
}

// Focus passing to the combo's own popup is not leaving the box, so a pending drive stays pending
// while the list is open.
void DriveChooser::focusOutEvent(QFocusEvent *event)
{
    QComboBox::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason)
        choosePending();
}

// The longest root holding path wins, as in the constructor. Clearing m_pending drops a drive
// merely stepped to, since the box now shows where the browser really is.
void DriveChooser::showDriveOf(const QByteArray &path)
{
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const QByteArray root = itemData(i).toByteArray();
        if (holds(root, path) && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    if (best >= 0)
        setCurrentIndex(best);
    m_pending = false;
}

DirectoryList::DirectoryList(QWidget *parent)
    : QListWidget(parent)
{
    setUpList(this);
    setItemDelegate(new IndentedRows(this));
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        const QByteArray folder = item->data(kPathRole).toByteArray();
        if (folder != m_path)
            Q_EMIT openRequested(folder);
    });
}

// A relative folder is taken from the working folder and cleaned, so "../x" from "/a/b" becomes
// "/a/x". The check comes before m_path changes, so a refused folder leaves the list, m_path and
// pathChanged untouched.
std::optional<QString> DirectoryList::setPath(const QByteArray &folder)
{
    const QByteArray target =
        cleanPath(folder.startsWith('/') ? folder : joinPath(currentFolder(), folder));
    if (std::optional<QString> why = unreadableFolder(target))
        return why;
    const QByteArray before = m_path;
    m_path = target;
    fill(before);
    Q_EMIT pathChanged();
    return std::nullopt;
}

void DirectoryList::keyPressEvent(QKeyEvent *event)
{
    // Keypad keys carry KeypadModifier, so keypad Enter counts as unmodified; any other modifier
    // falls through to the base handler.
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Right:
            openHighlighted();
            return; // accepted: Enter here opens a folder, it does not press a button
        case Qt::Key_Backspace:
        case Qt::Key_Left:
            // At the root parentFolder is empty, so Left and Backspace do nothing there, yet are
            // still consumed.
            if (const QByteArray up = parentFolder(m_path); !up.isEmpty())
                Q_EMIT openRequested(up);
            return;
        default:
            break;
        }
    }
    QListWidget::keyPressEvent(event);
}

void DirectoryList::openHighlighted()
{
    const QListWidgetItem *item = currentItem();
    if (!item)
        return;
    const QByteArray folder = item->data(kPathRole).toByteArray();
    if (folder != m_path)
        Q_EMIT openRequested(folder);
}

void DirectoryList::fill(const QByteArray &cameFrom)
{
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QByteArrayList chain;
    // The chain runs root first: "/a/b" gives "/", "/a", "/a/b" at depths 0, 1 and 2; only the
    // root row shows its whole path.
    for (QByteArray up = m_path; !up.isEmpty(); up = parentFolder(up))
        chain.prepend(up);
    int depth = 0;
    QListWidgetItem *highlight = nullptr;
    for (const QByteArray &folder : chain) {
        QListWidgetItem *item =
            addEntry(this, open, depth, depth == 0 ? folder : lastName(folder), folder);
        // The last match wins. Going down highlights the current folder, which comes after
        // cameFrom in the chain. Going up from "/a/b" to "/a" highlights the subfolder row "/a/b",
        // listed after the chain.
        if (folder == m_path || folder == cameFrom)
            highlight = item;
        ++depth;
    }
    // An unreadable folder was refused before.
    for (const QByteArray &name : namesIn(m_path, true)) {
        const QByteArray folder = joinPath(m_path, name);
        QListWidgetItem *item = addEntry(this, closed, depth, name, folder);
        if (folder == cameFrom)
            highlight = item;
    }
    setCurrentItem(highlight);
}

FileNameList::FileNameList(QWidget *parent)
    : QListWidget(parent)
{
    setUpList(this);
    // Sent only while something is selected, so the clearing done by fill reports nothing.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (!selectedItems().isEmpty())
            Q_EMIT nameSelected();
    });
    connect(this, &QListWidget::itemDoubleClicked, this, [this] { Q_EMIT nameDoubleClicked(); });
}

void FileNameList::setPath(const QByteArray &folder)
{
    m_path = folder;
    fill();
}

void FileNameList::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    fill();
}

QByteArray FileNameList::fileName() const
{
    const QByteArrayList names = fileNames();
    return names.isEmpty() ? QByteArray() : names.first();
}

QByteArrayList FileNameList::fileNames() const
{
    // selectedRows come in selection order; sorting by row gives the shown order. The last name of
    // the stored path is returned, not the shown text, so the bytes are exact.
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QByteArrayList names;
    for (const QModelIndex &row : std::as_const(rows))
        names.append(lastName(row.data(kPathRole).toByteArray()));
    return names;
}

void FileNameList::fill()
{
    clear();
    // Before the first setPath there is no folder to read.
    if (m_path.isEmpty())
        return;
    const NamePattern pattern(m_pattern);
    for (const QByteArray &name : namesIn(m_path, false)) {
        if (pattern.matches(name))
            addEntry(this, {}, 0, name, joinPath(m_path, name));
    }
}

FolderBrowser::FolderBrowser(QWidget *parent, const QString &pattern, Desktop &desktop,
                             QWidget *owner)
    : QObject(owner)
    , m_drives(new DriveChooser(parent))
    , m_folders(new DirectoryList(parent))
    , m_files(new FileNameList(parent))
    , m_desktop(desktop)
    , m_owner(owner)
{
    m_drives->setObjectName(QStringLiteral("Drive1"));
    m_folders->setObjectName(QStringLiteral("Dir1"));
    m_files->setObjectName(QStringLiteral("File1"));
    // Set before the first open, so the first fill of the file list already filters.
    m_files->setPattern(pattern);
    connect(m_drives, &DriveChooser::driveChosen, this, &FolderBrowser::onDriveChosen);
    connect(m_folders, &DirectoryList::pathChanged, this, &FolderBrowser::onFolderChanged);
    connect(m_folders, &DirectoryList::openRequested, this,
            [this](const QByteArray &folder) { open(folder, "folder"); });
    // Runs in the constructor: a working folder that cannot be read is reported at once, and both
    // lists stay empty.
    open(currentFolder(), "folder");
}

void FolderBrowser::onDriveChosen()
{
    open(m_drives->drive(), "drive");
}

// The drive chooser follows where the list ends up, not folder, so after a refused drive it goes
// back to the drive of the folder still shown. kind fills the message, as in "The drive /media/x
// cannot be read: permission denied."
bool FolderBrowser::open(const QByteArray &folder, const char *kind)
{
    const std::optional<QString> why = m_folders->setPath(folder);
    m_drives->showDriveOf(m_folders->path());
    if (why)
        m_desktop.message(m_owner, QMessageBox::Warning, Messages::title(),
                          QStringLiteral("The %1 %2 cannot be read: %3.")
                              .arg(QLatin1String(kind), displayPath(folder), *why));
    return !why;
}

void FolderBrowser::onFolderChanged()
{
    m_files->setPath(m_folders->path());
}

} // namespace qvext
