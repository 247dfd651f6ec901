/*
 * Turns a run's journal records into bytes and back, and puts a file's old bytes back from the
 * journal. encode and decodeFileEntry write and read a FileBegin record's fields in one fixed
 * order, and a tagged format number at the front tells the reader which fields to expect.
 * DoneEntry, RunStart, sequence and UndoEnd records are plainer. viewJournal walks the records in
 * order and finds each file's entry by its sequence number, so that later FileDone, UndoFile and
 * FileLeft records attach to it. hashFrom, holds and oldBytesIntact check that a file and the
 * stored bytes are what an entry expects before restoreInPlace writes them back and truncates.
 */
#include "run_journal.h"

#include "content_hash.h"
#include "sizes.h"
#include "system_calls.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace qvext {
namespace {

// A file's record begins with the format it is written in, tagged so that it cannot be taken
// for the sequence number that began a record before formats were numbered (format 1).
constexpr std::uint64_t kFormatTag = 0x5156460000000000; // "QVF" in the top bytes
// Selects the top three bytes, where the tag sits; the low five bytes hold the format number. A
// first word counts as tagged only when its top bytes equal kFormatTag exactly.
constexpr std::uint64_t kFormatMask = 0xffffff0000000000;
// 2: the change time follows the modification time, and the file's capabilities end it.
constexpr std::uint64_t kFormat = 3;

// Eleven fields in a fixed order that getIdentity reads back in the same order, so changing one
// means changing both and the format number.
void putIdentity(MetaWriter &w, const Identity &id)
{
    w.u64(id.device)
        .u64(id.inode)
        .i64(id.size)
        .i64(id.modifiedSec)
        .i64(id.modifiedNsec)
        .i64(id.changedSec)
        .i64(id.changedNsec)
        .u64(id.links)
        .u64(id.owner)
        .u64(id.group)
        .u64(id.mode);
}

// Reads all eleven fields whatever the format, which keeps the reader aligned with what follows.
// For a format below 2 the two change-time fields are still consumed and then zeroed.
Identity getIdentity(MetaReader &r, std::uint64_t format)
{
    Identity id;
    id.device = static_cast<dev_t>(r.u64());
    id.inode = static_cast<ino_t>(r.u64());
    id.size = r.i64();
    id.modifiedSec = r.i64();
    id.modifiedNsec = r.i64();
    id.changedSec = r.i64();
    id.changedNsec = r.i64();
    if (format < 2) { // the modification time twice; the change time unknown
        id.changedSec = 0;
        id.changedNsec = 0;
    }
    id.links = static_cast<nlink_t>(r.u64());
    id.owner = static_cast<uid_t>(r.u64());
    id.group = static_cast<gid_t>(r.u64());
    id.mode = static_cast<mode_t>(r.u64());
    return id;
}

// Bit 0 is set when case is ignored, so 0 stands for matching case with neither whole words nor a
// regular expression. For instance, ignoring case with whole words gives 1 | 2 = 3.
std::uint64_t encodeOptions(const SearchOptions &options)
{
    return (options.matchCase ? 0 : 1u) | (options.wholeWord ? 2u : 0) | (options.regex ? 4u : 0);
}

// Bits above the third are ignored.
SearchOptions decodeOptions(std::uint64_t bits)
{
    SearchOptions options;
    options.matchCase = (bits & 1u) == 0;
    options.wholeWord = (bits & 2u) != 0;
    options.regex = (bits & 4u) != 0;
    return options;
}

// Reads both fields before checking either, so the reader moves past the charset even when the
// kind is rejected. A kind above Legacy fails. For Legacy the charset name must resolve:
// Windows-1252 by a direct name comparison, any other through LegacyCharset::named, and otherwise
// false.
bool decodeEncoding(MetaReader &r, FileEncoding &encoding)
{
    const std::uint64_t kind = r.u64();
    const std::string charset = r.bytes();
    if (kind > FileEncoding::Legacy)
        return false;
    encoding.kind = static_cast<FileEncoding::Kind>(kind);
    if (encoding.kind != FileEncoding::Legacy)
        return true;
    std::string why;
    encoding.charset = charset == LegacyCharset::windows1252()->name()
                           ? LegacyCharset::windows1252()
                           : LegacyCharset::named(charset, why);
    return encoding.charset != nullptr;
}

} // namespace

// The field order here must match decodeFileEntry field for field; a field added or moved needs a
// new kFormat and a matching branch on the reading side.
std::string encode(const FileEntry &entry)
{
    // Twenty-odd numbers and the strings with their sizes; a choice grows it further.
    MetaWriter w(256 + entry.path.size() + entry.temporary.size() + entry.capabilities.size());
    // The tag and the format share one word; the decoder splits them again with kFormatMask.
    w.u64(kFormatTag | kFormat);
    w.u64(entry.sequence).u64(static_cast<std::uint64_t>(entry.kind)).bytes(entry.path);
    putIdentity(w, entry.before);
    w.i64(entry.start).i64(entry.newSize).u64(entry.newHash).bytes(entry.temporary);
    // An encoding without a charset writes an empty name.
    w.u64(entry.stashed ? 1 : 0)
        .u64(entry.prefixHash)
        .u64(static_cast<std::uint64_t>(entry.lineBreak))
        .bytes(entry.capabilities)
        .u64(static_cast<std::uint64_t>(entry.encoding.kind))
        .bytes(entry.encoding.charset ? entry.encoding.charset->name() : std::string());
    // Left out entirely when there is no choice; the decoder tells this case apart by the last
    // read failing.
    if (entry.choice)
        w.bytes(entry.choice->encode());
    return w.take();
}

std::optional<FileEntry> decodeFileEntry(const std::string &meta)
{
    MetaReader r(meta);
    FileEntry entry;
    // An untagged first word is format 1 and is itself the sequence number, while a tagged word is
    // followed by the sequence. E.g. kFormatTag | 3 gives format 3 and reads the sequence next; a
    // first word of 42 gives format 1 and sequence 42.
    const std::uint64_t first = r.u64();
    const bool tagged = (first & kFormatMask) == kFormatTag;
    const std::uint64_t format = tagged ? first & ~kFormatMask : 1;
    if (format > kFormat)
        return std::nullopt; // written by a later version of the program
    entry.sequence = tagged ? r.u64() : first;
    entry.kind = static_cast<ChangeKind>(r.u64());
    entry.path = r.bytes();
    entry.before = getIdentity(r, format);
    entry.start = r.i64();
    entry.newSize = r.i64();
    entry.newHash = r.u64();
    entry.temporary = r.bytes();
    entry.stashed = r.u64() != 0;
    entry.prefixHash = r.u64();
    entry.lineBreak = static_cast<LineBreak>(r.u64());
    // Capabilities are read from format 2 on, the encoding from format 3 on; older entries keep
    // the FileEntry defaults for them.
    if (format >= 2)
        entry.capabilities = r.bytes();
    if (format >= 3 && !decodeEncoding(r, entry.encoding))
        return std::nullopt;
    // Read errors are checked once, after every field has been read. A kind other than the two
    // known ones rejects the entry as well.
    if (!r.ok() || (entry.kind != ChangeKind::InPlace && entry.kind != ChangeKind::NewFile))
        return std::nullopt;
    // A last field, present only when a review chose the occurrences.
    const std::string choice = r.bytes();
    // If the choice field was read but does not decode, the whole entry is rejected. When that
    // read fails, there was no choice and entry.choice stays empty.
    if (r.ok() && !(entry.choice = OccurrenceChoice::decode(choice)))
        return std::nullopt;
    return entry;
}

// Seven 64-bit fields, 56 bytes, with no format tag; decodeDoneEntry reads them back in the same
// order.
std::string encode(const DoneEntry &entry)
{
    MetaWriter w(7 * 8);
    w.u64(entry.sequence).i64(entry.newSize).u64(entry.newHash).u64(entry.newInode);
    w.i64(entry.modifiedSec).i64(entry.modifiedNsec).u64(entry.torn ? 1 : 0);
    return w.take();
}

std::optional<DoneEntry> decodeDoneEntry(const std::string &meta)
{
    MetaReader r(meta);
    DoneEntry entry;
    entry.sequence = r.u64();
    entry.newSize = r.i64();
    entry.newHash = r.u64();
    entry.newInode = static_cast<ino_t>(r.u64());
    entry.modifiedSec = r.i64();
    entry.modifiedNsec = r.i64();
    // Any nonzero value counts as torn.
    entry.torn = r.u64() != 0;
    if (!r.ok())
        return std::nullopt;
    return entry;
}

// Later fields are optional to the reader: decodeRunStart accepts a record that ends after the
// replacement, after the start time or after the options.
std::string encodeRunStart(bool undoKept, const ExchangeTexts &texts)
{
    // Nanoseconds since the system clock's epoch.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return MetaWriter()
        .u64(undoKept ? 1 : 0)
        .bytes(texts.find)
        .bytes(texts.replace)
        .i64(static_cast<std::int64_t>(now.count()))
        .u64(encodeOptions(texts.options))
        .bytes(texts.legacyEncoding)
        .meta();
}

// Returns true only when undo was kept and both texts were read. Each later field is filled in
// only when it is present.
bool decodeRunStart(const std::string &meta, ExchangeTexts &texts,
                    std::optional<std::int64_t> &startedAt)
{
    MetaReader r(meta);
    const bool undoKept = r.u64() != 0;
    texts.find = r.bytes();
    texts.replace = r.bytes();
    // Taken before the time is read, so a record holding only the flag and the two texts still
    // counts as whole.
    const bool whole = r.ok();
    // Undo data kept before the start time was noted ends here.
    const std::int64_t started = r.i64();
    startedAt.reset();
    if (whole && r.ok())
        startedAt = started;
    // Undo data kept before the search options were noted ends here: the exact search.
    const std::uint64_t options = r.u64();
    texts.options = r.ok() ? decodeOptions(options) : SearchOptions();
    // And before the legacy encoding was: Windows-1252.
    const std::string legacy = r.bytes();
    // Without this field, texts.legacyEncoding keeps whatever the caller passed in.
    if (r.ok())
        texts.legacyEncoding = legacy;
    return undoKept && whole;
}

std::string encodeSequence(std::uint64_t sequence)
{
    return MetaWriter().u64(sequence).meta();
}

// viewJournal counts an undo as complete only when this reads back as exactly 1.
std::string encodeUndoEnd(bool complete)
{
    return MetaWriter().u64(complete ? 1 : 0).meta();
}

std::uint64_t decodeSequence(const std::string &meta)
{
    MetaReader r(meta);
    return r.u64();
}

namespace {

// Where each file's entry lies in the view, by its sequence number. A run numbers its files in
// the order its journal notes them, so a sorted list serves; a journal out of that order
// (or naming a number twice) is looked up in a map instead.
class SequenceIndex final {
public:
    // Appends while numbers keep rising and no map exists. The first number not above the last
    // copies the sorted list into the map once, and from then on every add and find use only the
    // map. A duplicate then overwrites, so the later entry wins. E.g. adding 1, 2, 5 stays sorted;
    // adding 3 next moves all four into the map.
    void add(std::uint64_t sequence, std::size_t index)
    {
        if (m_map.empty() && (m_sorted.empty() || m_sorted.back().first < sequence)) {
            m_sorted.emplace_back(sequence, index);
            return;
        }
        if (m_map.empty())
            m_map.insert(m_sorted.begin(), m_sorted.end());
        m_map[sequence] = index;
    }

    // The index of the file numbered sequence, or nullptr.
    const std::size_t *find(std::uint64_t sequence) const
    {
        // Once built, the map holds every entry, so the sorted list is no longer consulted.
        if (!m_map.empty()) {
            const auto found = m_map.find(sequence);
            return found == m_map.end() ? nullptr : &found->second;
        }
        // A binary search, valid because the list only ever grew in rising order.
        const auto found =
            std::lower_bound(m_sorted.begin(), m_sorted.end(), sequence,
                             [](const auto &entry, std::uint64_t s) { return entry.first < s; });
        return found != m_sorted.end() && found->first == sequence ? &found->second : nullptr;
    }

    // Only the sorted list is reserved, since the map exists only after the order breaks.
    void reserve(std::size_t count) { m_sorted.reserve(count); }

private:
    std::vector<std::pair<std::uint64_t, std::size_t>> m_sorted;
    std::map<std::uint64_t, std::size_t> m_map;
};

} // namespace

JournalView viewJournal(const JournalContents &contents)
{
    JournalView view;
    SequenceIndex bySequence;
    // FileBegin records are counted first, so the files and the index are sized once and grow
    // without reallocating.
    const auto files = static_cast<std::size_t>(
        std::count_if(contents.records.begin(), contents.records.end(),
                      [](const Record &r) { return r.type == RecordType::FileBegin; }));
    view.files.reserve(files);
    bySequence.reserve(files);
    for (const Record &record : contents.records) {
        switch (record.type) {
        case RecordType::RunStart:
            // A later RunStart overwrites what an earlier one set.
            view.runStarted = true;
            view.undoKept = decodeRunStart(record.meta, view.texts, view.startedAt);
            break;
        case RecordType::FileBegin:
            // An undecodable entry marks the view unreadable and takes no index, so later records
            // naming its sequence find nothing and are dropped.
            if (std::optional<FileEntry> entry = decodeFileEntry(record.meta); !entry) {
                view.unreadable = true;
            } else {
                bySequence.add(entry->sequence, view.files.size());
                // The meta is decoded into the entry; the copy keeps where the data lies.
                const Record data{record.type, std::string(), record.dataOffset, record.dataSize,
                                  record.dataHash};
                // Starts with no done entry and both flags false; later records fill these in.
                view.files.push_back({std::move(*entry), data, std::nullopt, false, false});
            }
            break;
        case RecordType::FileDone:
            if (std::optional<DoneEntry> done = decodeDoneEntry(record.meta)) {
                // A FileDone that cannot be decoded, or whose sequence has no FileBegin, is
                // ignored.
                if (const std::size_t *found = bySequence.find(done->sequence))
                    view.files[*found].done = *done;
            }
            break;
        case RecordType::RunEnd:
            view.runEnded = true;
            break;
        case RecordType::UndoStart:
            view.undoStarted = true;
            // A new undo resets the end markers and every file's begun flag, so only the records
            // of the last undo attempt count.
            view.undoEnded = false;
            view.undoComplete = false;
            for (JournalView::File &file : view.files)
                file.undoBegun = false;
            break;
        case RecordType::UndoFile:
            if (const std::size_t *found = bySequence.find(decodeSequence(record.meta)))
                view.files[*found].undoBegun = true;
            break;
        case RecordType::UndoEnd: {
            view.undoEnded = true;
            MetaReader r(record.meta);
            // Complete only when the value reads exactly 1 and the read succeeded.
            view.undoComplete = r.u64() == 1 && r.ok();
            break;
        }
        case RecordType::ChangedWithoutUndo:
            view.changedWithoutUndo = true;
            break;
        case RecordType::FileLeft:
            if (const std::size_t *found = bySequence.find(decodeSequence(record.meta)))
                view.files[*found].left = true;
            break;
        }
    }
    return view;
}

// Hashes the bytes from start to size of fd in windows of at most kReadWindow, reusing one buffer.
// An empty or inverted range allocates nothing and returns the hash of no bytes. A read failure
// returns nothing, with error as readAt left it.
std::optional<std::uint64_t> hashFrom(int fd, std::int64_t start, std::int64_t size, int &error)
{
    ContentHash hash;
    std::string window(static_cast<std::size_t>(std::min<std::int64_t>(
                           std::max<std::int64_t>(size - start, 0), kReadWindow)),
                       '\0');
    for (std::int64_t at = start; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - at, kReadWindow));
        if (!readAt(fd, window.data(), n, at, error))
            return std::nullopt;
        hash.add(std::string_view(window.data(), n));
        at += static_cast<std::int64_t>(n);
    }
    return hash.value();
}

// True only when the file's current size equals size, that size reaches entry.start, the bytes
// before start hash to prefixHash and the bytes after hash to tailHash. The sizes are compared
// first, so a mismatch costs no reading.
bool holds(int fd, const FileEntry &entry, std::int64_t size, std::uint64_t tailHash)
{
    int error = 0;
    const std::optional<Identity> now = identityOfFd(fd, error);
    if (!now || now->size != size || size < entry.start)
        return false;
    const std::optional<std::uint64_t> prefix = hashFrom(fd, 0, entry.start, error);
    const std::optional<std::uint64_t> tail = hashFrom(fd, entry.start, size, error);
    return prefix && tail && *prefix == entry.prefixHash && *tail == tailHash;
}

// Rehashes the journal's stored bytes for this record and compares the result with the hash
// recorded with them; a failed read counts as not intact.
bool oldBytesIntact(int journal, const Record &record)
{
    int error = 0;
    const auto dataEnd =
        static_cast<std::int64_t>(record.dataOffset) + static_cast<std::int64_t>(record.dataSize);
    const std::optional<std::uint64_t> dataHash =
        hashFrom(journal, record.dataOffset, dataEnd, error);
    return dataHash && *dataHash == record.dataHash;
}

// Opens the path through its folder without following a final link, and accepts it only as a
// regular file with the device and inode the entry recorded. elsewhere is set when the name is a
// link (ELOOP) or now names another file, so a caller can tell a moved file from one that failed
// to open.
Descriptor openJournaled(const FileEntry &entry, int flags, int &error, bool &elsewhere)
{
    elsewhere = false;
    const std::optional<Located> where = locate(entry.path, error);
    if (!where)
        return Descriptor();
    Descriptor fd(::openat(where->folder.get(), where->name.c_str(),
                           flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        error = errno;
        elsewhere = error == ELOOP;
        return Descriptor();
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = errno;
        return Descriptor();
    }
    if (!S_ISREG(info.st_mode) || info.st_dev != entry.before.device ||
        info.st_ino != entry.before.inode) {
        elsewhere = true;
        return Descriptor();
    }
    return fd;
}

// Returns -1, not an errno value, when the stored bytes fail their hash, and writes nothing then;
// a caller can tell damaged undo data from a system error.
int restoreOldBytes(int file, int journal, const Record &record, std::int64_t start,
                    std::int64_t end)
{
    if (!oldBytesIntact(journal, record))
        return -1;
    return writeOldBytes(file, journal, record, start, end);
}

// Copies the stored bytes into file from offset start, capped at both end - start and the stored
// size; a negative range writes nothing. E.g. start 100, end 400 and 250 stored bytes writes 250
// bytes over 100..350.
int writeOldBytes(int file, int journal, const Record &record, std::int64_t start, std::int64_t end)
{
    int error = 0;
    const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::min<std::int64_t>(end - start, static_cast<std::int64_t>(record.dataSize))));
    std::string window(std::min<std::uint64_t>(length, kReadWindow), '\0');
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n = std::min<std::uint64_t>(length - done, kReadWindow);
        if (!readAt(journal, window.data(), n, record.dataOffset + static_cast<off_t>(done), error))
            return error ? error : EIO;
        if (const int err = sys::writeAll(file, window.data(), n, start + static_cast<off_t>(done)))
            return err;
        done += n;
    }
    return 0;
}

// The stored bytes must reach exactly from start to the old end, or -1 is returned. E.g. start
// 4096 with 1000 stored bytes needs an old size of 5096. After they are written, the file is cut
// back to the old size, which drops any tail the new content left beyond it.
int restoreInPlace(int file, int journal, const Record &record, const FileEntry &entry)
{
    if (entry.start + static_cast<std::int64_t>(record.dataSize) != entry.before.size)
        return -1;
    if (const int result = restoreOldBytes(file, journal, record, entry.start, entry.before.size))
        return result;
    if (sys::calls().ftruncate(file, entry.before.size) != 0)
        return errno;
    return 0;
}

} // namespace qvext
