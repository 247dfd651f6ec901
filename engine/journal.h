#pragma once

#include "content_hash.h"
#include "descriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qvext {

// The journal of a run: an append-only file of records, each framed and check-summed so
// that a record torn by a crash ends the journal instead of being misread. A record may
// carry data (a file's old bytes), which undo and crash recovery read back.
enum class RecordType : std::uint32_t {
    RunStart = 1,
    FileBegin = 2, // a file is about to change; carries its old bytes when written in place
    FileDone = 3,  // its new content is in place
    RunEnd = 4,
    UndoStart = 5,
    UndoFile = 6, // undo is about to put a file back
    UndoEnd = 7,
    FileLeft = 8, // it was left as it was after all (another program changed it)
    // A run without undo changed files whose records it let go once they were on the disk.
    ChangedWithoutUndo = 9,
};

struct Record {
    RecordType type;
    std::string meta;
    off_t dataOffset = 0; // where the data lies in the journal file
    std::uint64_t dataSize = 0;
    std::uint64_t dataHash = 0;
};

// Fields of a record's meta part, written and read in order.
class MetaWriter {
public:
    MetaWriter() = default;
    // room: the meta's size, when known, so that it does not grow step by step.
    explicit MetaWriter(std::size_t room) { m_meta.reserve(room); }
    MetaWriter &u64(std::uint64_t value);
    MetaWriter &i64(std::int64_t value) { return u64(static_cast<std::uint64_t>(value)); }
    MetaWriter &bytes(std::string_view value);
    const std::string &meta() const { return m_meta; }
    std::string take() { return std::move(m_meta); }

private:
    std::string m_meta;
};

class MetaReader {
public:
    explicit MetaReader(std::string_view meta)
        : m_meta(meta)
    {
    }
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    std::string bytes();
    bool ok() const { return m_ok; }

private:
    std::string_view m_meta;
    bool m_ok = true;
};

class JournalWriter {
public:
    JournalWriter() = default;
    // Appends to the journal file at fd, which ends at end.
    JournalWriter(Descriptor fd, off_t end);

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    off_t end() const { return m_end + static_cast<off_t>(m_buffer.size()); }

    // Each returns 0 or the errno value; after a failure the journal ends where the failed
    // record began.
    int append(RecordType type, const std::string &meta, std::string_view data = {});
    // A record whose data arrives in pieces: begin, data..., finish. dataSize is exact.
    int begin(RecordType type, const std::string &meta, std::uint64_t dataSize);
    int data(std::string_view piece);
    int finish();
    // Drops the record begun last.
    void abandon();
    // Of the record finished last: where its data lies and the data's hash.
    off_t lastDataOffset() const { return m_dataOffset; }
    std::uint64_t lastDataHash() const { return m_lastDataHash; }
    // Writes what is buffered and makes the journal durable.
    int sync();
    // Folders whose entries the next sync makes durable too (a new journal's own folder and
    // the one holding it): they ride on the first flush a change waits for rather than
    // cost flushes of their own.
    void flushFoldersWithNextSync(std::vector<Descriptor> folders)
    {
        m_folders = std::move(folders);
    }
    // A syncfs of the journal's file system, after flush(), made it and its folders durable.
    void flushedWithFileSystem() { m_folders.clear(); }
    // Whether those folders still wait for their flush: nothing that waits for the journal
    // has happened yet.
    bool foldersWaiting() const { return !m_folders.empty(); }
    int flush();
    // Cuts the journal back to end, a record boundary.
    int truncateTo(off_t end);

private:
    Descriptor m_fd;
    off_t m_end = 0; // of what has been written to the file
    std::string m_buffer;
    off_t m_recordStart = -1;
    std::uint64_t m_dataLeft = 0;
    std::uint64_t m_metaHash = 0;
    ContentHash m_dataHash;
    off_t m_dataOffset = 0;
    std::uint64_t m_lastDataHash = 0;
    std::vector<Descriptor> m_folders; // to flush with the next sync

    int put(std::string_view bytes);
};

struct JournalContents {
    std::vector<Record> records;
    off_t validEnd = 0; // where the last whole record ends
    // Whole records lie beyond a damaged one: not the torn end a crash leaves, but damage.
    bool damaged = false;
};

std::optional<JournalContents> readJournal(int fd);

} // namespace qvext
