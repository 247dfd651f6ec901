#include "folder_tree.h"

#include "descriptor.h"
#include "name_pattern.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace qvext {
namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

enum class Kind { File, Folder, Other, Missing };

struct Entry {
    Kind kind = Kind::Other;
    bool link = false;
    int error = 0; // Missing: why the link leads nowhere
};

// What a folder entry is, after following a symbolic link; d_type spares a look in most
// cases.
Entry classify(int folder, const dirent &entry)
{
    switch (entry.d_type) {
    case DT_REG:
        return {Kind::File};
    case DT_DIR:
        return {Kind::Folder};
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return {Kind::Other};
    }
    Entry found;
    struct stat info {};
    if (entry.d_type == DT_UNKNOWN) {
        if (::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return {Kind::Missing, false, errno};
        found.link = S_ISLNK(info.st_mode);
    } else {
        found.link = true;
    }
    if (found.link && ::fstatat(folder, entry.d_name, &info, 0) != 0)
        return {Kind::Missing, true, errno};
    found.kind = S_ISREG(info.st_mode)   ? Kind::File
                 : S_ISDIR(info.st_mode) ? Kind::Folder
                                         : Kind::Other;
    return found;
}

class Walk {
public:
    Walk(const TreeRequest &request, TreeProgress &progress, const CancelToken *cancel)
        : m_request(request)
        , m_pattern(request.pattern)
        , m_exclude(request.options.exclude)
        , m_progress(progress)
        , m_cancel(cancel)
        , m_block(new char[kBinaryCheckBytes])
    {
    }

    TreeResult run()
    {
        for (const QByteArray &root : m_request.roots) {
            if (stopped())
                break;
            walkRoot(root);
        }
        m_result.cancelled = stopped();
        return std::move(m_result);
    }

private:
    bool stopped() const { return m_cancel && m_cancel->cancelled(); }

    void unreadable(std::int64_t &count, const QByteArray &path, int error)
    {
        ++count;
        if (!m_result.firstUnreadable)
            m_result.firstUnreadable =
                FileFailure{path.toStdString(), FileStep::Read, Cause::System, error};
    }

    void walkRoot(const QByteArray &root)
    {
        struct stat info {};
        if (::stat(root.constData(), &info) != 0) {
            unreadable(m_result.skipped.unreadableFiles, root, errno);
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            add(root);
            return;
        }
        std::vector<QByteArray> pending{root};
        while (!pending.empty() && !stopped()) {
            const QByteArray folder = std::move(pending.back());
            pending.pop_back();
            QByteArrayList subfolders = listFolder(folder);
            // Last first onto the stack, so the first comes off it next.
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
                pending.push_back(std::move(*it));
        }
    }

    void add(const QByteArray &path)
    {
        m_result.files.append(path);
        m_progress.found.fetch_add(1, std::memory_order_relaxed);
    }

    bool seenBefore(int fd)
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            return false;
        return !m_seen.insert({info.st_dev, info.st_ino}).second;
    }

    // Adds the folder's files and returns the paths of the subfolders to walk, both in the
    // order names are shown.
    QByteArrayList listFolder(const QByteArray &folder)
    {
        Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) {
            unreadable(m_result.skipped.unreadableFolders, folder, errno);
            return {};
        }
        if (seenBefore(fd.get())) {
            ++m_result.skipped.foldersSeenBefore;
            return {};
        }
        const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
        if (!dir) {
            unreadable(m_result.skipped.unreadableFolders, folder, errno);
            return {};
        }
        fd.release(); // the DIR owns it now
        const int at = ::dirfd(dir.get());
        const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
        QByteArrayList files;
        QByteArrayList subfolders;
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0) // what was listed before is kept
                    unreadable(m_result.skipped.unreadableFolders, folder, errno);
                break;
            }
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const Entry what = classify(at, *entry);
            if (what.kind == Kind::Folder) {
                if (keepFolder(name, what.link))
                    subfolders.append(name);
            } else if (m_pattern.matches(name)) {
                keepFile(prefix, name, what, files);
            }
        }
        m_progress.folders.fetch_add(1, std::memory_order_relaxed);
        sortAsShown(files);
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (i % 256 == 255 && stopped())
                return {};
            int error = 0;
            if (m_request.options.includeBinary || !holdsNulByte(at, files[i], error))
                add(prefix + files[i]);
            else if (error != 0)
                unreadable(m_result.skipped.unreadableFiles, prefix + files[i], error);
            else
                ++m_result.skipped.binaryFiles;
        }
        sortAsShown(subfolders);
        for (QByteArray &name : subfolders)
            name.prepend(prefix);
        return subfolders;
    }

    bool keepFolder(const QByteArray &name, bool link)
    {
        TreeSkips &skipped = m_result.skipped;
        if (!m_exclude.isEmpty() && m_exclude.matches(name))
            ++skipped.excludedFolders;
        else if (name.startsWith('.') && !m_request.options.includeHidden)
            ++skipped.hiddenFolders;
        else if (link && !m_request.options.followFolderLinks)
            ++skipped.folderLinks;
        else
            return true;
        return false;
    }

    void keepFile(const QByteArray &prefix, const QByteArray &name, const Entry &what,
                  QByteArrayList &files)
    {
        TreeSkips &skipped = m_result.skipped;
        if (!m_exclude.isEmpty() && m_exclude.matches(name))
            ++skipped.excludedFiles;
        else if (what.kind == Kind::Missing)
            unreadable(skipped.unreadableFiles, prefix + name, what.error);
        else if (what.kind == Kind::Other)
            ++skipped.notRegularFiles;
        else
            files.append(name);
    }

    // Whether the file's first block holds a NUL byte; false with error set when it cannot
    // be read.
    bool holdsNulByte(int folder, const QByteArray &name, int &error)
    {
        // Not blocking: a name that has become a pipe since it was listed must not hang.
        const Descriptor fd(
            ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.valid()) {
            error = errno;
            return false;
        }
        std::size_t got = 0;
        while (got < kBinaryCheckBytes) {
            const ssize_t n = ::read(fd.get(), m_block.get() + got, kBinaryCheckBytes - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                return false;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return std::memchr(m_block.get(), 0, got) != nullptr;
    }

    const TreeRequest &m_request;
    const NamePattern m_pattern;
    const NamePattern m_exclude;
    TreeProgress &m_progress;
    const CancelToken *m_cancel;
    std::unique_ptr<char[]> m_block;
    std::set<std::pair<dev_t, ino_t>> m_seen;
    TreeResult m_result;
};

} // namespace

TreeResult collectTree(const TreeRequest &request, TreeProgress &progress,
                       const CancelToken *cancel)
{
    return Walk(request, progress, cancel).run();
}

} // namespace qvext
