#include "folder_browser.h"

#include "controls.h"
#include "desktop.h"
#include "folder_paths.h"
#include "messages.h"
#include "path_text.h"

#include <QFile>
#include <QKeyEvent>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>

namespace qvext {
namespace {

constexpr int kPathRole = Qt::UserRole; // a folder's or a name's bytes

bool wildcardMatch(QStringView name, QStringView pattern)
{
    // Iterative matching with one saved position for the last '*'.
    qsizetype n = 0, p = 0, starAt = -1, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') ||
                                   pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starAt = p++;
            resumeAt = n;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// Names in the order a person reads them: without regard to case, then by their bytes so
// that two names shown alike keep one order.
void sortAsShown(QList<FolderEntry> &entries)
{
    std::sort(entries.begin(), entries.end(), [](const FolderEntry &a, const FolderEntry &b) {
        const int byText = displayPath(a.name).compare(displayPath(b.name), Qt::CaseInsensitive);
        return byText != 0 ? byText < 0 : a.name < b.name;
    });
}

bool holds(const QByteArray &root, const QByteArray &path)
{
    return path == root || path.startsWith(root.endsWith('/') ? root : root + '/');
}

// The browser's lists cut long names in the middle, keeping the ends that tell them apart,
// and show the whole name when the pointer rests on it.
void setUpList(QListWidget *list)
{
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    elideRowsInTheMiddle(list);
    showFocusFrame(list);
}

QListWidgetItem *addEntry(QListWidget *list, const QIcon &icon, int depth, const QByteArray &name,
                          const QByteArray &path)
{
    auto *item =
        new QListWidgetItem(icon, QString(depth * 2, QLatin1Char(' ')) + displayPath(name), list);
    item->setData(kPathRole, path);
    item->setToolTip(displayPath(path));
    return item;
}

} // namespace

bool matchesPattern(const QString &name, const QString &patterns)
{
    bool anyPattern = false;
    for (const QStringView pattern : QStringView(patterns).split(QLatin1Char(';'))) {
        if (pattern.isEmpty())
            continue;
        anyPattern = true;
        if (wildcardMatch(name, pattern))
            return true;
    }
    return !anyPattern;
}

DriveChooser::DriveChooser(QWidget *parent)
    : QComboBox(parent)
{
    QByteArrayList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady())
            roots << QFile::encodeName(volume.rootPath());
    }
    if (!roots.contains("/"))
        roots << "/";
    // The working directory's volume is the one whose root is the longest that holds it.
    const QByteArray here = currentFolder();
    QByteArray working = "/";
    for (const QByteArray &root : roots) {
        if (holds(root, here) && root.size() > working.size())
            working = root;
    }
    roots.removeAll(working);
    roots.prepend(working);
    for (const QByteArray &root : roots)
        addItem(displayPath(root), root);
    connect(this, &QComboBox::activated, this, [this] { Q_EMIT driveChosen(); });
}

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
}

DirectoryList::DirectoryList(QWidget *parent)
    : QListWidget(parent)
{
    setUpList(this);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        const QByteArray folder = item->data(kPathRole).toByteArray();
        if (folder != m_path)
            Q_EMIT openRequested(folder);
    });
}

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
    for (QByteArray up = m_path; !up.isEmpty(); up = parentFolder(up))
        chain.prepend(up);
    int depth = 0;
    QListWidgetItem *highlight = nullptr;
    for (const QByteArray &folder : chain) {
        QListWidgetItem *item =
            addEntry(this, open, depth, depth == 0 ? folder : lastName(folder), folder);
        if (folder == m_path || folder == cameFrom)
            highlight = item;
        ++depth;
    }
    QList<FolderEntry> entries;
    readFolder(m_path, entries); // an unreadable folder was refused before
    sortAsShown(entries);
    for (const FolderEntry &entry : std::as_const(entries)) {
        if (!entry.isFolder)
            continue;
        const QByteArray folder = joinPath(m_path, entry.name);
        QListWidgetItem *item = addEntry(this, closed, depth, entry.name, folder);
        if (folder == cameFrom)
            highlight = item;
    }
    setCurrentItem(highlight);
}

FileNameList::FileNameList(QWidget *parent)
    : QListWidget(parent)
{
    setUpList(this);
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
    const QList<QListWidgetItem *> chosen = selectedItems();
    return chosen.isEmpty() ? QByteArray()
                            : lastName(chosen.first()->data(kPathRole).toByteArray());
}

void FileNameList::fill()
{
    clear();
    if (m_path.isEmpty())
        return;
    QList<FolderEntry> entries;
    readFolder(m_path, entries);
    sortAsShown(entries);
    for (const FolderEntry &entry : std::as_const(entries)) {
        if (!entry.isFolder && matchesPattern(displayPath(entry.name), m_pattern))
            addEntry(this, {}, 0, entry.name, joinPath(m_path, entry.name));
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
    m_files->setPattern(pattern);
    connect(m_drives, &DriveChooser::driveChosen, this, &FolderBrowser::onDriveChosen);
    connect(m_folders, &DirectoryList::pathChanged, this, &FolderBrowser::onFolderChanged);
    connect(m_folders, &DirectoryList::openRequested, this,
            [this](const QByteArray &folder) { open(folder, "folder"); });
    open(currentFolder(), "folder");
}

void FolderBrowser::onDriveChosen()
{
    open(m_drives->drive(), "drive");
}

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
