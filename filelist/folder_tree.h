#pragma once

#include "run_types.h"

#include <QByteArrayList>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qvext {

// What the user chooses about a walk through folder trees.
struct TreeOptions {
    QString exclude;                // ";"-separated patterns of folder and file names left out
    bool includeBinary = false;     // files with a NUL byte in their first block, as grep says
    bool followFolderLinks = false; // symbolic links to folders
    bool includeHidden = false;     // folders whose names begin with "."

    bool operator==(const TreeOptions &) const = default;
};

struct TreeRequest {
    // Folders to walk, each in turn. A root that is not a folder is taken as it is, with no
    // look at its name or content: the user named it.
    QByteArrayList roots;
    QString pattern; // the names of the files wanted, as the file name list matches them
    TreeOptions options;
};

// How far a walk has got; another thread reads it while the walk goes. The folders are
// listed first, then the files found are looked into for binary content.
struct TreeProgress {
    std::atomic<std::int64_t> folders{0}; // folders listed
    std::atomic<std::int64_t> found{0};   // files whose names match
    std::atomic<std::int64_t> checked{0}; // of those, looked into
};

// What a walk left out, and why. Files count only when their names match the pattern.
struct TreeSkips {
    std::int64_t binaryFiles = 0;
    std::int64_t excludedFiles = 0;
    std::int64_t excludedFolders = 0;
    std::int64_t hiddenFolders = 0;
    std::int64_t folderLinks = 0;       // links to folders, not followed
    std::int64_t foldersSeenBefore = 0; // met again through a link or a mount: a loop
    std::int64_t unreadableFolders = 0;
    std::int64_t unreadableFiles = 0; // dangling links among them
    std::int64_t notRegularFiles = 0; // pipes, devices and sockets
    // Files, and folders not looked into, whose names hold a line break, which would split
    // the name in two in a list file.
    std::int64_t lineBreakFiles = 0;
    std::int64_t lineBreakFolders = 0;

    bool operator==(const TreeSkips &) const = default;
};

struct TreeResult {
    QByteArrayList files; // folder by folder, each folder's files and then its subfolders,
                          // names sorted as the browser shows them
    TreeSkips skipped;
    std::optional<FileFailure> firstUnreadable; // the first folder or file that failed
    bool cancelled = false;                     // stopped early: files holds what was found
};

// How much of a file's start is looked at for a NUL byte.
inline constexpr std::size_t kBinaryCheckBytes = 32 * 1024;

// Every file under the roots whose name matches the pattern, less what the options leave
// out. Each folder is listed once, however many links lead to it. The files' first blocks
// are read on several threads at once, as opening a file costs more than listing it.
TreeResult collectTree(const TreeRequest &request, TreeProgress &progress,
                       const CancelToken *cancel = nullptr);

} // namespace qvext
