#include "folder_tree.h"

#include "descriptor.h"
#include "list_file.h"
#include "name_pattern.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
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

// Whether the file's first block holds a NUL byte, as grep decides a file is binary: 0
// when not, 1 when it does, else the errno value why it cannot be read, negated.
int binaryVerdict(int folder, const QByteArray &name, char *block)
{
    // Not blocking: a name that has become a pipe since it was listed must not hang.
    const Descriptor fd(
        ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return -errno;
    std::size_t got = 0;
    while (got < kBinaryCheckBytes) {
        const std::size_t wanted = kBinaryCheckBytes - got;
        const ssize_t n = ::read(fd.get(), block + got, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        got += static_cast<std::size_t>(n);
        // A regular file reads short only at its end: no second read to learn that.
        if (static_cast<std::size_t>(n) < wanted)
            break;
    }
    return std::memchr(block, 0, got) != nullptr ? 1 : 0;
}

// One folder's files found, in order, with the folder kept open so each is opened by its
// name alone; or a file named by the user, which is not looked into.
struct Batch {
    std::shared_ptr<Descriptor> folder; // none: nothing to look into
    QByteArray prefix;
    QByteArrayList names;
    std::vector<int> verdicts; // binaryVerdict's, once looked into
};

// The batches waiting to be looked into, for the threads that read the files' first blocks
// while the walk goes on. Holds a few hundred at most, so the open folders stay few.
class CheckQueue {
public:
    void push(std::shared_ptr<Batch> batch)
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_waiting.size() < kMostWaiting || m_closed; });
        m_waiting.push_back(std::move(batch));
        m_ready.notify_one();
    }
    // The next batch, or none once the walk has ended and every batch is taken.
    std::shared_ptr<Batch> take()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_waiting.empty() || m_closed; });
        if (m_waiting.empty())
            return nullptr;
        std::shared_ptr<Batch> batch = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_room.notify_one();
        return batch;
    }
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_ready.notify_all();
        m_room.notify_all();
    }

private:
    static constexpr std::size_t kMostWaiting = 256;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<std::shared_ptr<Batch>> m_waiting;
    bool m_closed = false;
};

class Walk {
public:
    Walk(const TreeRequest &request, TreeProgress &progress, const CancelToken *cancel)
        : m_request(request)
        , m_pattern(request.pattern)
        , m_exclude(request.options.exclude)
        , m_progress(progress)
        , m_cancel(cancel)
    {
    }

    TreeResult run()
    {
        const bool look = !m_request.options.includeBinary;
        std::vector<std::thread> checkers;
        if (look) {
            const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
            for (unsigned t = 0; t < std::min(cores, 8u); ++t)
                checkers.emplace_back(
                    [this, block = std::make_shared<std::vector<char>>(kBinaryCheckBytes)] {
                        checkBatches(block->data());
                    });
        }
        std::exception_ptr failed; // the checking threads end first, whatever happens
        try {
            for (const QByteArray &root : m_request.roots) {
                if (stopped())
                    break;
                walkRoot(root);
            }
        } catch (...) {
            failed = std::current_exception();
            m_stopping = true;
        }
        m_queue.close();
        for (std::thread &checker : checkers)
            checker.join();
        if (failed)
            std::rethrow_exception(failed);
        gather();
        m_result.cancelled = stopped();
        return std::move(m_result);
    }

private:
    bool stopped() const { return m_stopping || (m_cancel && m_cancel->cancelled()); }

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
        if (!listFileCanHold(root)) {
            ++(::stat(root.constData(), &info) == 0 && S_ISDIR(info.st_mode)
                   ? m_result.skipped.lineBreakFolders
                   : m_result.skipped.lineBreakFiles);
            return;
        }
        if (::stat(root.constData(), &info) != 0) {
            unreadable(m_result.skipped.unreadableFiles, root, errno);
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            auto batch = std::make_shared<Batch>(); // named by the user: taken as it is
            batch->names.append(root);
            batch->verdicts.push_back(0);
            m_batches.push_back(std::move(batch));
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

    bool seenBefore(int fd)
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            return false;
        return !m_seen.insert({info.st_dev, info.st_ino}).second;
    }

    // Takes the folder's files whose names match and returns the paths of the subfolders
    // to walk, both in the order names are shown.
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
        // The listing gets a descriptor of its own; this one stays open for the files.
        const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(::dup(fd.get())));
        if (!dir) {
            unreadable(m_result.skipped.unreadableFolders, folder, errno);
            return {};
        }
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
            const QByteArrayView name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const Entry what = classify(at, *entry);
            if (what.kind == Kind::Folder) {
                if (keepFolder(name, what.link))
                    subfolders.append(name.toByteArray());
            } else if (m_pattern.matches(name)) {
                keepFile(prefix, name.toByteArray(), what, files);
            }
        }
        sortAsShown(files);
        m_progress.folders.fetch_add(1, std::memory_order_relaxed);
        m_progress.found.fetch_add(files.size(), std::memory_order_relaxed);
        if (!files.isEmpty()) {
            auto batch = std::make_shared<Batch>();
            batch->prefix = prefix;
            batch->verdicts.assign(static_cast<std::size_t>(files.size()), 0);
            batch->names = std::move(files);
            if (!m_request.options.includeBinary) {
                batch->folder = std::make_shared<Descriptor>(std::move(fd));
                m_queue.push(batch);
            }
            m_batches.push_back(std::move(batch));
        }
        sortAsShown(subfolders);
        for (QByteArray &name : subfolders)
            name.prepend(prefix);
        return subfolders;
    }

    bool keepFolder(QByteArrayView name, bool link)
    {
        TreeSkips &skipped = m_result.skipped;
        if (!listFileCanHold(name))
            ++skipped.lineBreakFolders;
        else if (!m_exclude.isEmpty() && m_exclude.matches(name))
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
        else if (!listFileCanHold(name))
            ++skipped.lineBreakFiles;
        else
            files.append(name);
    }

    // On each of the checking threads, with a block of its own: reads the first block of
    // every file of the batches the walk hands over. Nothing here throws.
    void checkBatches(char *block)
    {
        while (const std::shared_ptr<Batch> batch = m_queue.take()) {
            for (qsizetype i = 0; i < batch->names.size() && !stopped(); ++i) {
                batch->verdicts[static_cast<std::size_t>(i)] =
                    binaryVerdict(batch->folder->get(), batch->names[i], block);
                m_progress.checked.fetch_add(1, std::memory_order_relaxed);
            }
            batch->folder.reset(); // closed once its files are read
        }
    }

    // The files to add, in the order found, less the binary ones and those that could not
    // be read.
    void gather()
    {
        for (const std::shared_ptr<Batch> &batch : m_batches) {
            for (qsizetype i = 0; i < batch->names.size(); ++i) {
                const QByteArray path = batch->prefix + batch->names[i];
                const int verdict = batch->verdicts[static_cast<std::size_t>(i)];
                if (verdict == 0)
                    m_result.files.append(path);
                else if (verdict > 0)
                    ++m_result.skipped.binaryFiles;
                else
                    unreadable(m_result.skipped.unreadableFiles, path, -verdict);
            }
        }
        m_batches.clear();
    }

    const TreeRequest &m_request;
    const NamePattern m_pattern;
    const NamePattern m_exclude;
    TreeProgress &m_progress;
    const CancelToken *m_cancel;
    std::atomic<bool> m_stopping{false};
    std::set<std::pair<dev_t, ino_t>> m_seen;
    std::vector<std::shared_ptr<Batch>> m_batches; // everything found, in order
    CheckQueue m_queue;
    TreeResult m_result;
};

} // namespace

TreeResult collectTree(const TreeRequest &request, TreeProgress &progress,
                       const CancelToken *cancel)
{
    return Walk(request, progress, cancel).run();
}

} // namespace qvext
