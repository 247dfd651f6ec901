#include "folder_browser.h"

#include "desktop.h"
#include "version.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStyle>

namespace qvext {
namespace {

constexpr int kPathRole = Qt::UserRole;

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

QString joinPath(const QString &folder, const QString &name)
{
    const bool endsInSeparator =
        folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator());
    return endsInSeparator ? folder + name : folder + QDir::separator() + name;
}

std::optional<QString> unreadableFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("it does not exist");
    if (!info.isDir())
        return QStringLiteral("it is not a folder");
    if (!QDir(folder).isReadable())
        return QStringLiteral("permission denied");
    return std::nullopt;
}

DriveChooser::DriveChooser(QWidget *parent)
    : QComboBox(parent)
{
    QStringList roots;
#ifdef Q_OS_WIN
    for (const QFileInfo &drive : QDir::drives())
        roots << drive.absolutePath();
#else
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady())
            roots << volume.rootPath();
    }
#endif
    const QString working = QStorageInfo(QDir::currentPath()).rootPath();
    roots.removeAll(working);
    roots.prepend(working);
    for (const QString &root : roots)
        addItem(QDir::toNativeSeparators(root), root);
    connect(this, &QComboBox::activated, this, [this] { Q_EMIT driveChosen(); });
}

void DriveChooser::showDriveOf(const QString &path)
{
    const int index = findData(QStorageInfo(path).rootPath());
    if (index >= 0)
        setCurrentIndex(index);
}

DirectoryList::DirectoryList(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        const QString folder = item->data(kPathRole).toString();
        if (folder != m_path)
            Q_EMIT openRequested(folder);
    });
}

QString DirectoryList::path() const
{
    return QDir::toNativeSeparators(m_path);
}

std::optional<QString> DirectoryList::setPath(const QString &folder)
{
    const QString target = QDir::cleanPath(QDir(folder).absolutePath());
    if (std::optional<QString> why = unreadableFolder(target))
        return why;
    m_path = target;
    fill();
    Q_EMIT pathChanged();
    return std::nullopt;
}

void DirectoryList::fill()
{
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QStringList chain;
    for (QDir up(m_path);;) {
        chain.prepend(up.absolutePath());
        if (!up.cdUp())
            break;
    }
    int depth = 0;
    for (const QString &folder : chain) {
        const QString name = depth == 0 ? QDir::toNativeSeparators(folder) : QDir(folder).dirName();
        auto *item = new QListWidgetItem(open, QString(depth * 2, QLatin1Char(' ')) + name, this);
        item->setData(kPathRole, folder);
        ++depth;
    }
    setCurrentRow(count() - 1);
    const QDir here(m_path);
    for (const QString &name :
         here.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        auto *item = new QListWidgetItem(closed, QString(depth * 2, QLatin1Char(' ')) + name, this);
        item->setData(kPathRole, here.filePath(name));
    }
}

FileNameList::FileNameList(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (!fileName().isEmpty())
            Q_EMIT nameSelected();
    });
    connect(this, &QListWidget::itemDoubleClicked, this, [this] { Q_EMIT nameDoubleClicked(); });
}

void FileNameList::setPath(const QString &folder)
{
    m_path = folder;
    fill();
}

void FileNameList::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    fill();
}

QString FileNameList::fileName() const
{
    const QList<QListWidgetItem *> chosen = selectedItems();
    return chosen.isEmpty() ? QString() : chosen.first()->text();
}

void FileNameList::fill()
{
    clear();
    if (m_path.isEmpty())
        return;
    const QStringList names = QDir(m_path).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        if (matchesPattern(name, m_pattern))
            addItem(name);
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
            [this](const QString &folder) { open(folder, "folder"); });
    open(QDir::currentPath(), "folder");
}

void FolderBrowser::onDriveChosen()
{
    open(m_drives->drive(), "drive");
}

bool FolderBrowser::open(const QString &folder, const char *kind)
{
    const std::optional<QString> why = m_folders->setPath(folder);
    m_drives->showDriveOf(m_folders->path());
    if (why)
        m_desktop.message(m_owner, QMessageBox::Warning, messageTitle(),
                          QStringLiteral("The %1 %2 cannot be read: %3.")
                              .arg(QLatin1String(kind), QDir::toNativeSeparators(folder), *why));
    return !why;
}

void FolderBrowser::onFolderChanged()
{
    m_files->setPath(m_folders->path());
}

} // namespace qvext
