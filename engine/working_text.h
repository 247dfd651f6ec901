#pragma once

#include "file_errors.h"
#include "run_observer.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace qvext {

// What a save needs to know of the file that was loaded.
struct FileFacts {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool symbolicLink = false; // the path itself names a link
};

// A loaded file's bytes: a large file is mapped rather than copied, which spares a run the
// cost of fresh memory for it; a small one is read into a buffer used again for the next.
class LoadedText {
public:
    LoadedText() = default;
    ~LoadedText() { release(); }
    LoadedText(const LoadedText &) = delete;
    LoadedText &operator=(const LoadedText &) = delete;

    std::string_view view() const { return m_view; }
    void release();

private:
    friend FileError loadWorkingText(const std::string &, LoadedText &, RunObserver &, FileFacts *);
    std::string m_buffer;
    void *m_mapping = nullptr;
    std::size_t m_mappedSize = 0;
    std::string_view m_view;
};

// Loads the file's bytes exactly as stored: no line-break conversion, NUL, Ctrl-Z and bytes
// above 127 included. Reports StatusRow::Loading once the file is open. Only regular files
// are read; on failure the text is left empty and the reason is returned.
FileError loadWorkingText(const std::string &path, LoadedText &text, RunObserver &observer,
                          FileFacts *facts = nullptr);
FileError loadWorkingText(const std::string &path, std::string &text, RunObserver &observer,
                          FileFacts *facts = nullptr);

} // namespace qvext
