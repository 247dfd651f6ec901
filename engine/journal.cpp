/*
 * Writes and reads the run journal's binary records. Each record is a 32-byte header (type and
 * magic in one word, meta size, data size, and a hash of those three), then the meta bytes, the
 * data bytes, and a 24-byte trailer (meta hash, data hash, and a hash of those two), every field a
 * native-order 64-bit word. JournalWriter gathers appends in a buffer and keeps the file's end
 * apart from what is buffered, so a failed record can be dropped either in memory or with
 * ftruncate. readJournal walks records from offset zero until one fails its checks, then scans the
 * rest for a later whole record to tell a torn tail from damage.
 */
#include "journal.h"

#include "system_calls.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qvext {
namespace {

constexpr std::uint32_t kMagic = 0x314a5651; // "QVJ1"
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kTrailerSize = 24;
// Caps a meta size read from disk, so a corrupt header cannot make recordAt allocate a string of
// any size it names.
constexpr std::uint64_t kMostMeta = 64u << 20;
// Appends gather in memory up to 1 MiB; a single piece of that size or more goes straight to the
// file.
constexpr std::size_t kBufferLimit = 1u << 20;

// Native byte order: a journal reads back correctly only on a machine of the same order.
void put64(std::string &out, std::uint64_t value)
{
    char bytes[8];
    std::memcpy(bytes, &value, 8);
    out.append(bytes, 8);
}

std::uint64_t get64(const char *p)
{
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// A record's frame, built on the stack: a run writes two records for each small file.
struct Frame {
    // Room for the four words of a header or the three of a trailer; put has no bounds check, so
    // no frame takes more than four.
    char bytes[32];
    std::size_t size = 0;
    void put(std::uint64_t value)
    {
        std::memcpy(bytes + size, &value, 8);
        size += 8;
    }
    std::string_view view() const { return {bytes, size}; }
};

Frame header(RecordType type, std::uint64_t metaSize, std::uint64_t dataSize)
{
    Frame h;
    // Type in the high 32 bits and magic in the low 32, so a reader checks the magic by masking.
    h.put((static_cast<std::uint64_t>(type) << 32) | kMagic);
    h.put(metaSize);
    h.put(dataSize);
    // The last word hashes the first three, so a corrupt size is caught before it is trusted.
    h.put(ContentHash::of(h.view()));
    return h;
}

Frame trailer(std::uint64_t metaHash, std::uint64_t dataHash)
{
    Frame t;
    t.put(metaHash);
    t.put(dataHash);
    t.put(ContentHash::of(t.view()));
    return t;
}

bool readExactly(int fd, char *into, std::size_t size, off_t at)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file (0) or any error other than EINTR returns false; short reads loop.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads a journal front to back a window at a time: its records are many and small (a small
// file's old bytes), and a call for each of their parts made undo dear.
class WindowedReader final {
public:
    explicit WindowedReader(int fd)
        : m_fd(fd)
    {
    }

    bool read(char *into, std::size_t size, off_t at)
    {
        // Reads over half the window go straight to the file; smaller ones always fit in a window
        // refilled at their start.
        if (size > kWindow / 2)
            return readExactly(m_fd, into, size, at);
        // A miss refills the window from exactly `at`; if the file ends before at+size, the second
        // check fails.
        if (at < m_at || at + static_cast<off_t>(size) > m_at + static_cast<off_t>(m_length))
            fill(at);
        if (at < m_at || at + static_cast<off_t>(size) > m_at + static_cast<off_t>(m_length))
            return false;
        std::memcpy(into, m_window.data() + (at - m_at), size);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 256u << 10;

    void fill(off_t at)
    {
        m_window.resize(kWindow);
        m_at = at;
        m_length = 0;
        // A short file or a read error leaves m_length below kWindow with what was read so far.
        while (m_length < kWindow) {
            const ssize_t n = ::pread(m_fd, m_window.data() + m_length, kWindow - m_length,
                                      at + static_cast<off_t>(m_length));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            m_length += static_cast<std::size_t>(n);
        }
    }

    int m_fd;
    std::string m_window;
    off_t m_at = 0;
    std::size_t m_length = 0;
};

} // namespace

MetaWriter &MetaWriter::u64(std::uint64_t value)
{
    put64(m_meta, value);
    return *this;
}

MetaWriter &MetaWriter::bytes(std::string_view value)
{
    // Length-prefixed: an 8-byte size, then the bytes.
    put64(m_meta, value.size());
    m_meta.append(value);
    return *this;
}

std::uint64_t MetaReader::u64()
{
    if (m_meta.size() < 8) {
        // m_ok is never set back to true, so a caller can read every field and check ok() once.
        m_ok = false;
        return 0;
    }
    const std::uint64_t value = get64(m_meta.data());
    m_meta.remove_prefix(8);
    return value;
}

std::string MetaReader::bytes()
{
    const std::uint64_t size = u64();
    // A size beyond what remains marks the meta bad instead of reading past it.
    if (!m_ok || size > m_meta.size()) {
        m_ok = false;
        return {};
    }
    std::string value(m_meta.substr(0, size));
    m_meta.remove_prefix(size);
    return value;
}

JournalWriter::JournalWriter(Descriptor fd, off_t end)
    : m_fd(std::move(fd))
    , m_end(end)
{
}

int JournalWriter::put(std::string_view bytes)
{
    // E.g. with 900 KiB buffered, a 200 KiB piece flushes the buffer and is then buffered; a 2 MiB
    // piece flushes and is written directly at m_end.
    if (m_buffer.size() + bytes.size() > kBufferLimit) {
        if (const int err = flush())
            return err;
        if (bytes.size() >= kBufferLimit) {
            if (const int err = sys::writeAll(m_fd.get(), bytes.data(), bytes.size(), m_end))
                return err;
            m_end += static_cast<off_t>(bytes.size());
            return 0;
        }
    }
    m_buffer.append(bytes);
    return 0;
}

int JournalWriter::flush()
{
    if (m_buffer.empty())
        return 0;
    if (const int err = sys::writeAll(m_fd.get(), m_buffer.data(), m_buffer.size(), m_end))
        return err;
    // m_end moves only after a full write; on failure the buffer stays, so end() is unchanged.
    m_end += static_cast<off_t>(m_buffer.size());
    m_buffer.clear();
    return 0;
}

int JournalWriter::begin(RecordType type, const std::string &meta, std::uint64_t dataSize)
{
    m_recordStart = end();
    // The header has a fixed size, so the data's offset is known before any byte is written;
    // lastDataOffset relies on it.
    m_dataOffset = m_recordStart + static_cast<off_t>(kHeaderSize + meta.size());
    m_dataLeft = dataSize;
    m_metaHash = ContentHash::of(meta);
    m_dataHash = ContentHash();
    int err = put(header(type, meta.size(), dataSize).view());
    if (!err)
        err = put(meta);
    if (err)
        abandon();
    return err;
}

int JournalWriter::data(std::string_view piece)
{
    // More data than begin declared drops the record instead of writing a frame whose sizes are
    // wrong.
    if (piece.size() > m_dataLeft) {
        abandon();
        return EINVAL;
    }
    m_dataLeft -= piece.size();
    m_dataHash.add(piece);
    const int err = put(piece);
    if (err)
        abandon();
    return err;
}

int JournalWriter::finish()
{
    // Too little data drops the record too: the header already declared dataSize.
    if (m_dataLeft != 0) {
        abandon();
        return EINVAL;
    }
    m_lastDataHash = m_dataHash.value();
    const int err = put(trailer(m_metaHash, m_lastDataHash).view());
    if (err)
        abandon();
    // Cleared on success as well, so a later abandon cannot cut off this finished record.
    m_recordStart = -1;
    return err;
}

int JournalWriter::append(RecordType type, const std::string &meta, std::string_view data)
{
    if (const int err = begin(type, meta, data.size()))
        return err;
    if (const int err = this->data(data))
        return err;
    return finish();
}

void JournalWriter::abandon()
{
    // Nothing to drop once finish or an earlier abandon cleared the start.
    if (m_recordStart < 0)
        return;
    const off_t start = m_recordStart;
    m_recordStart = -1;
    (void)truncateTo(start);
}

int JournalWriter::truncateTo(off_t target)
{
    if (target >= m_end) {
        // A target inside the buffered part only shrinks the buffer: e.g. m_end 4096 with 300
        // bytes buffered and target 4200 keeps the first 104.
        m_buffer.resize(static_cast<std::size_t>(target - m_end));
        return 0;
    }
    m_buffer.clear();
    // Records go on from target even when the cut fails: what lies beyond is an unfinished
    // record, which ends the journal for a reader only until it is written over.
    const int err = sys::calls().ftruncate(m_fd.get(), target) != 0 ? errno : 0;
    m_end = target;
    return err;
}

int JournalWriter::sync()
{
    if (const int err = flush())
        return err;
    if (sys::calls().fdatasync(m_fd.get()) != 0)
        return errno;
    // Folders are cleared only when every fsync worked; a failure leaves them for the next sync.
    for (const Descriptor &folder : m_folders) {
        if (sys::calls().fsync(folder.get()) != 0)
            return errno;
    }
    m_folders.clear();
    return 0;
}

namespace {

// The record that begins at `at`, if a whole one does.
std::optional<Record> recordAt(WindowedReader &fd, off_t at, off_t size)
{
    char head[kHeaderSize];
    char tail[kTrailerSize];
    // The header is checked before its sizes are used: room for header and trailer, then its own
    // hash over its first 24 bytes.
    if (at + static_cast<off_t>(kHeaderSize + kTrailerSize) > size ||
        !fd.read(head, kHeaderSize, at) ||
        ContentHash::of(std::string_view(head, 24)) != get64(head + 24))
        return std::nullopt;
    const std::uint64_t kind = get64(head);
    const std::uint64_t metaSize = get64(head + 8);
    const std::uint64_t dataSize = get64(head + 16);
    // Bounding both sizes first keeps the offset sums below from overflowing.
    if ((kind & 0xffffffffu) != kMagic || metaSize > kMostMeta ||
        dataSize > static_cast<std::uint64_t>(size))
        return std::nullopt;
    const off_t metaAt = at + static_cast<off_t>(kHeaderSize);
    const off_t dataAt = metaAt + static_cast<off_t>(metaSize);
    const off_t trailerAt = dataAt + static_cast<off_t>(dataSize);
    if (trailerAt + static_cast<off_t>(kTrailerSize) > size)
        return std::nullopt;
    Record record{static_cast<RecordType>(kind >> 32), std::string(metaSize, '\0'), dataAt,
                  dataSize, 0};
    // The data itself is not read here; only its stored hash is kept, for those who read it back.
    if (!fd.read(record.meta.data(), metaSize, metaAt) || !fd.read(tail, kTrailerSize, trailerAt) ||
        ContentHash::of(std::string_view(tail, 16)) != get64(tail + 16) ||
        ContentHash::of(record.meta) != get64(tail))
        return std::nullopt;
    record.dataHash = get64(tail + 8);
    return record;
}

// Whether a whole record begins anywhere after `from`.
bool recordAfter(int fd, off_t from, off_t size)
{
    WindowedReader records(fd);
    char magic[4];
    std::memcpy(magic, &kMagic, sizeof magic);
    std::string window(1 << 16, '\0');
    // Scans 64 KiB windows for the magic's bytes and tries a full recordAt at each hit, so stray
    // matching bytes alone never count; windows overlap by three bytes, so a magic split across a
    // boundary is still found.
    for (off_t at = from + 1; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<off_t>(size - at, 1 << 16));
        if (!readExactly(fd, window.data(), n, at))
            return false;
        for (std::size_t i = 0; i + sizeof magic <= n; ++i) {
            if (std::memcmp(window.data() + i, magic, sizeof magic) == 0 &&
                recordAt(records, at + static_cast<off_t>(i), size))
                return true;
        }
        at += static_cast<off_t>(n > sizeof magic ? n - (sizeof magic - 1) : n);
    }
    return false;
}

} // namespace

std::optional<JournalContents> readJournal(int fd)
{
    JournalContents contents;
    // The size comes from lseek; all reads use pread, so the moved offset does not matter.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0)
        return std::nullopt;
    WindowedReader records(fd);
    // Records follow one another with no gap: each starts where the last ended, and the first that
    // fails any check stops the walk.
    for (std::optional<Record> record; (record = recordAt(records, contents.validEnd, size));) {
        contents.validEnd = record->dataOffset + static_cast<off_t>(record->dataSize) +
                            static_cast<off_t>(kTrailerSize);
        contents.records.push_back(std::move(*record));
    }
    // Bytes after validEnd with no whole record among them are a torn tail, not damage.
    contents.damaged = contents.validEnd < size && recordAfter(fd, contents.validEnd, size);
    return contents;
}

} // namespace qvext
