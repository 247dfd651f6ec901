#pragma once

#include "file_encoding.h"
#include "files.h"
#include "journal.h"
#include "line_breaks.h"
#include "run_types.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvext {

// What a run's journal says of each file, and the file operations that undo and crash
// recovery share with the run.

enum class ChangeKind : std::uint64_t {
    InPlace = 1, // written over; the journal holds the old bytes from start on
    NewFile = 2, // a new file took its place; the old one waits in the stash
};

struct FileEntry {
    std::uint64_t sequence = 0;
    ChangeKind kind = ChangeKind::InPlace;
    std::string path; // absolute, so undo and recovery find it from any working folder
    Identity before;
    std::int64_t start = 0;       // in place: the bytes before start are never written
    std::uint64_t prefixHash = 0; // of those bytes, which a later change must not have touched
    LineBreak lineBreak = LineBreak::CrLf; // the file's, which the texts' markers became
    FileEncoding encoding;                 // the file's, in which its text was searched
    std::int64_t newSize = -1;             // when known before the change
    std::uint64_t newHash = 0;             // in place: of the new bytes from start on
    std::string temporary;    // new file: its name in the file's folder until it takes over
    bool stashed = false;     // new file: the old file is kept in the stash
    std::string capabilities; // its security.capability attribute, which a write drops
    // After a review, the occurrences made (counted from start); none: every one.
    std::optional<OccurrenceChoice> choice;
};

struct DoneEntry {
    std::uint64_t sequence = 0;
    std::int64_t newSize = 0;
    std::uint64_t newHash = 0; // in place: of the new bytes from start on
    ino_t newInode = 0;
    // New file: its modification time once in place (a link or a rename, as a later change
    // of the same file makes, moves its change time but not this).
    std::int64_t modifiedSec = 0;
    std::int64_t modifiedNsec = 0;
    bool torn = false; // a failed write left it neither old nor new; undo puts it back
};

std::string encode(const FileEntry &entry);
std::string encode(const DoneEntry &entry);
// The run's start: whether it keeps undo data, its texts, and when it began (the wall
// clock's nanoseconds since 1970, the last field, so undo data kept before it still reads).
std::string encodeRunStart(bool undoKept, const ExchangeTexts &texts);
std::optional<FileEntry> decodeFileEntry(const std::string &meta);
std::optional<DoneEntry> decodeDoneEntry(const std::string &meta);
bool decodeRunStart(const std::string &meta, ExchangeTexts &texts,
                    std::optional<std::int64_t> &startedAt);
std::string encodeSequence(std::uint64_t sequence);
// An undo's end: whether it put every file back, so its data is to go (an older undo's end
// says nothing, and keeps it).
std::string encodeUndoEnd(bool complete);
std::uint64_t decodeSequence(const std::string &meta);

// A journal read back: each file's entry with its old bytes and what became of it.
struct JournalView {
    bool runStarted = false;
    bool runEnded = false;
    bool undoKept = false;
    ExchangeTexts texts;                   // the run's search and replacement texts
    std::optional<std::int64_t> startedAt; // wall clock, ns since 1970; none in older data
    bool undoStarted = false;              // the last undo began...
    bool undoEnded = false;                // ...and ended
    bool undoComplete = false;             // ...with every file back: nothing left to undo
    struct File {
        FileEntry entry;
        Record record;
        std::optional<DoneEntry> done;
        bool left = false; // not changed after all
        bool undoBegun = false;
        bool changed() const { return done && !left; } // for good
    };
    std::vector<File> files;
    // A file's record that cannot be read (damaged, or from a later version of the program).
    bool unreadable = false;

    bool changedWithoutUndo = false; // files whose records a run without undo let go

    bool changedAnyFile() const
    {
        return changedWithoutUndo ||
               std::any_of(files.begin(), files.end(), [](const File &f) { return f.changed(); });
    }
};
JournalView viewJournal(const JournalContents &contents);

// Hashes size - start bytes of fd from start; nothing on a read failure or a short file.
std::optional<std::uint64_t> hashFrom(int fd, std::int64_t start, std::int64_t size, int &error);

// Whether fd holds size bytes: the entry's untouched ones before its start, and from there on
// bytes that hash to tailHash.
bool holds(int fd, const FileEntry &entry, std::int64_t size, std::uint64_t tailHash);

// Whether a record's data (a file's old bytes) is whole: it still hashes to what the
// journal noted when it was written.
bool oldBytesIntact(int journal, const Record &record);

// Opens the file a journal entry names, for undo or recovery to put back in place: its path's
// links followed as the run followed them, but never a symbolic link at its end, and only
// while it is still the file the run changed (device and inode), so no file another user put
// in its place is written. elsewhere: the path leads to another file now.
Descriptor openJournaled(const FileEntry &entry, int flags, int &error, bool &elsewhere);

// Puts a file changed in place back: its old bytes from the journal at entry.start, then
// its old size. Checks the journal's bytes first. Returns 0, the errno value, or -1 when the
// journal's bytes are damaged.
int restoreInPlace(int file, int journal, const Record &record, const FileEntry &entry);
// Writes the old bytes back only as far as end, and leaves the file's size as it is.
int restoreOldBytes(int file, int journal, const Record &record, std::int64_t start,
                    std::int64_t end);
// The same, for a caller that has checked the journal's bytes itself (oldBytesIntact).
int writeOldBytes(int file, int journal, const Record &record, std::int64_t start,
                  std::int64_t end);

} // namespace qvext
