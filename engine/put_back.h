#pragma once

#include "run_journal.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace qvext {

// Undo's putting back of a file written in place, with as few calls as its checks allow: the
// file is opened once, to be judged and then written, and a small one is read once.

// Opens the file a journal entry names as openJournaled does (no symbolic link at its end,
// still the device and inode the run changed), for writing where the user may write it;
// writable tells. info: the file's state as opened.
Descriptor openToPutBack(const FileEntry &entry, struct stat &info, bool &writable, int &error,
                         bool &elsewhere);

// What a file written in place holds, against what the run found and what it wrote.
enum class Holding {
    Old,   // its bytes before the run: back already
    Made,  // what the run wrote, for undo to take back
    Other, // anything else
};
// text: room for a small file's bytes, used again for the next. done: the run's write, when
// it finished (and was not torn); without it only the old bytes are looked for.
Holding holdingOf(int file, const struct stat &info, const FileEntry &entry, const Record &oldBytes,
                  const DoneEntry *done, std::string &text);

// The journal's bytes, read a window at a time for the old bytes of many small files. Undo
// goes through a run's files from its last to its first, so a window is read to end where
// the bytes asked for end.
class JournalWindow final {
public:
    explicit JournalWindow(int journal)
        : m_journal(journal)
    {
    }
    int fd() const { return m_journal; }
    // The size bytes at offset, valid until the next call; false when they cannot be read.
    bool read(std::int64_t offset, std::size_t size, std::string_view &bytes);

private:
    int m_journal;
    std::string m_window;
    std::int64_t m_at = 0;
    std::size_t m_length = 0;
};

// Writes a file's old bytes back from the journal and cuts it to its old size where it is
// longer (size: its size now); a small record is read once. 0, the errno value, or -1 when
// the journal's bytes are damaged.
int putBackOldBytes(int file, std::int64_t size, JournalWindow &journal, const Record &record,
                    const FileEntry &entry);

} // namespace qvext
