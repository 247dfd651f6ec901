/*
 * Streams a file through windows read with readAt. It works out the file's encoding and first line
 * break, finds the first occurrence with reads that start small and double, runs the replacing
 * pass over a range, copies ranges (by copy_file_range where the kernel offers it, else through
 * memory, leaving holes alone), and feeds bytes to the journal. Each loop keeps a window's
 * undecided bytes at its front for the next read. Comparison replays a pass against another file's
 * bytes. ChunkWriter gathers pass output into chunks of up to kChunk bytes and checks the file's
 * size before each write.
 */
#include "stream_pass.h"

#include "files.h"
#include "regex_matcher.h"
#include "run_hooks.h"
#include "sizes.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

// The size of ChunkWriter's buffer: output smaller than this is gathered before it is written.
constexpr std::size_t kChunk = 1u << 20;

// Reads exactly size bytes at at. A failure with an error number becomes ReadFailed; a failure
// without one becomes Changed, because the file no longer holds the bytes its size promised.
StreamResult readWindow(int fd, char *into, std::size_t size, std::int64_t at)
{
    int err = 0;
    const bool read = readAt(fd, into, size, at, err);
    reachStep(RunStep::WindowRead, std::string());
    if (read)
        return StreamResult::Done;
    return err ? StreamResult(StreamResult::ReadFailed, err) : StreamResult(StreamResult::Changed);
}

} // namespace

// The window is at least a read window and at least twice the length given: a length of 3 MiB
// gives 6 MiB, while 1 KiB gives kReadWindow.
std::size_t windowSize(std::size_t findLength)
{
    return std::max(kReadWindow, 2 * findLength);
}

namespace {

// Reads the file window by window from its start and hands each piece to take, with the
// piece's place in the file and whether it ends the file. take returns how many leading bytes
// it used (the rest come back at the front of the next piece), or none to stop the reading.
using PieceTaker =
    std::function<std::optional<std::size_t>(std::string_view piece, std::int64_t at, bool last)>;
// have counts the bytes carried over from the previous piece. Each read fills only the rest of the
// fixed window, so no piece is ever longer than kReadWindow.
StreamResult readPieces(int fd, std::int64_t size, std::string &window, const PieceTaker &take)
{
    window.resize(kReadWindow);
    std::size_t have = 0; // bytes the last piece left
    for (std::int64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - at, static_cast<std::int64_t>(window.size() - have)));
        if (const StreamResult r = readWindow(fd, window.data() + have, n, at);
            !(r == StreamResult::Done))
            return r;
        at += static_cast<std::int64_t>(n);
        have += n;
        // The file offset of the piece's first byte, counted back from at over the carried bytes.
        // For example, at = 4 MiB with 100 bytes carried gives 4 MiB - 100.
        const std::int64_t begins = at - static_cast<std::int64_t>(have);
        const std::optional<std::size_t> used =
            take(std::string_view(window.data(), have), begins, at == size);
        if (!used)
            break;
        // The unused bytes move to the window's front, so the next read appends right after them.
        std::memmove(window.data(), window.data() + *used, have - *used);
        have -= *used;
    }
    // A stop asked by take still returns Done; the caller learns why from the state its take
    // captured.
    return StreamResult::Done;
}

// Whether the file is valid UTF-8. A character a window cuts off waits for the next.
StreamResult validUtf8File(int fd, std::int64_t size, std::string &window, bool &valid)
{
    valid = true;
    return readPieces(
        fd, size, window,
        [&valid](std::string_view piece, std::int64_t, bool last) -> std::optional<std::size_t> {
            const std::size_t prefix = validUtf8Prefix(piece);
            // A piece passes if all of it is valid. Before the file's end, it also passes if fewer
            // than four bytes fail at its tail, since those may be a character the window cut. For
            // example, a piece ending in two bytes of a three-byte character returns size - 2, and
            // those two bytes are checked again with the next piece.
            if (prefix == piece.size() || (!last && piece.size() - prefix < 4))
                return prefix;
            // Any other invalid byte ends the reading at once and marks the file invalid.
            valid = false;
            return std::nullopt;
        });
}

} // namespace

// Looks for the first line break in the file's decoded text, and stops reading as soon as one is
// found; lineBreak is whatever FirstLineBreak reports when the reading ends.
StreamResult firstLineBreakOf(int fd, std::int64_t size, const FileEncoding &encoding,
                              LineBreak &lineBreak, std::string &window)
{
    FirstLineBreak first;
    std::string decoded;
    const StreamResult read = readPieces(
        fd, size, window,
        [&](std::string_view piece, std::int64_t at, bool last) -> std::optional<std::size_t> {
            std::size_t used = piece.size();
            if (!encoding.decodes()) {
                first.look(piece);
            } else {
                // A byte-order mark is skipped only at the file's start, and only when it marks
                // the encoding in use.
                const std::size_t mark =
                    at == 0 && markedEncoding(piece) == encoding.kind ? encoding.markLength() : 0;
                decoded.clear();
                // Bytes the decode leaves over, such as a unit cut by the window, count as unused,
                // so they come back at the front of the next piece.
                used = mark + decodeSome(encoding, piece.substr(mark), last, decoded);
                first.look(decoded);
            }
            if (first.found())
                return std::nullopt;
            return used;
        });
    lineBreak = first.lineBreak();
    return read;
}

namespace {

StreamResult findFirstOf(int fd, std::int64_t size, ReplacingScanner &scanner, std::string &window,
                         std::int64_t &first, const StopAsked &stop, const Reached &reached)
{
    // held is the hold-back plus the match context; the window gets that much room beyond a full
    // window.
    const std::size_t held = scanner.holdBack() + kMatchContext;
    window.resize(windowSize(held) + held);
    std::size_t have = 0;  // bytes in the window
    std::size_t from = 0;  // where in the window an occurrence may begin; the bytes before it
                           // are what precedes the text searched
    std::int64_t base = 0; // where the window's first byte lies in the file
    std::int64_t at = 0;   // the next byte to read
    // The reads start small and grow, so a file with an early occurrence is not read twice
    // whole.
    std::size_t most = kFirstLook;
    // Stays -1 when the file holds no occurrence.
    first = -1;
    while (at < size) {
        // Each read is capped by most, which starts at kFirstLook and doubles up to the window's
        // size: 64 KiB, then 128 KiB, then 256 KiB, and so on.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
            size - at, static_cast<std::int64_t>(std::min(window.size() - have, most))));
        most = std::min(2 * most, window.size());
        if (const StreamResult r = readWindow(fd, window.data() + have, n, at);
            !(r == StreamResult::Done))
            return r;
        have += n;
        at += static_cast<std::int64_t>(n);
        const Hit hit =
            scanner.firstIn(std::string_view(window.data(), have), from, at == size, base == 0);
        if (hit.kind == Hit::Found) {
            // hit.start is an offset within the window; adding base turns it into a file offset.
            first = base + static_cast<std::int64_t>(hit.start);
            if (reached) // what comes after starts there
                reached(first);
            return StreamResult::Done;
        }
        if (reached)
            reached(at);
        // Keep what may begin an occurrence that the next window completes, and the bytes
        // a match may look back at.
        const std::size_t undecided =
            hit.kind == Hit::Pending ? hit.start
                                     : std::max(from, have - std::min(have, scanner.holdBack()));
        std::size_t drop = undecided - std::min(undecided, kMatchContext);
        drop -= drop % scanner.unitSize(); // the window starts on a whole unit of the file
        std::memmove(window.data(), window.data() + drop, have - drop);
        base += static_cast<std::int64_t>(drop);
        have -= drop;
        from = undecided - drop;
        if (stop && stop())
            return StreamResult::Cancelled;
    }
    return StreamResult::Done;
}

StreamResult passOver(int fd, std::int64_t from, std::int64_t end, ReplacingScanner &scanner,
                      PassOutput &out, std::string &window, const StopAsked &stop,
                      const Reached &reached, std::int64_t fileFrom)
{
    // The window holds a full window plus room for the bytes a scan leaves unsettled.
    const std::size_t held = scanner.holdBack() + 1;
    window.resize(windowSize(held) + held);
    // Each pass starts the scanner afresh. fileFrom, not from, decides whether the scanner is told
    // that it starts inside the file.
    scanner.restart();
    if (fileFrom != 0)
        scanner.startsInsideFile();
    std::size_t have = 0;
    std::int64_t at = from;
    // The loop runs at least once. An empty range (from == end) reads nothing and still scans once
    // with atEnd set, so the output gets its end.
    for (;;) {
        // Reads stop at end, not at the file's size: the pass covers only [from, end).
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(end - at, static_cast<std::int64_t>(window.size() - have)));
        if (const StreamResult r = readWindow(fd, window.data() + have, n, at);
            !(r == StreamResult::Done))
            return r;
        have += n;
        at += static_cast<std::int64_t>(n);
        const bool atEnd = at == end;
        // scan returns how many leading bytes are settled; the rest move to the front and wait for
        // the next read.
        const std::size_t settled = scanner.scan(std::string_view(window.data(), have), atEnd, out);
        out.windowDone();
        if (reached)
            reached(at);
        if (atEnd)
            return StreamResult::Done;
        std::memmove(window.data(), window.data() + settled, have - settled);
        have -= settled;
        if (stop && stop())
            return StreamResult::Cancelled;
    }
}

} // namespace

// Reads at most three head bytes for a byte-order mark. encodingOf runs the full UTF-8 check only
// if it calls the lambda. The line break is looked for only when marksLineBreaks asks for it;
// otherwise CrLf stays. The first failed read skips the later reads, but written is still filled.
StreamResult fileTextsOf(int fd, std::int64_t size, const ExchangeTexts &texts, std::string &window,
                         FileTexts &written)
{
    // A file shorter than three bytes passes only the bytes it has: headSize = min(size, 3).
    char head[3] = {};
    const auto headSize = static_cast<std::size_t>(std::min<std::int64_t>(size, 3));
    int err = 0;
    // Only the byte-order mark: not a window of the file's reading.
    StreamResult read =
        readAt(fd, head, headSize, 0, err)
            ? StreamResult(StreamResult::Done)
            : StreamResult(err ? StreamResult::ReadFailed : StreamResult::Changed, err);
    bool valid = true;
    FileEncoding encoding = encodingOf(texts, std::string_view(head, headSize), [&] {
        if (read == StreamResult::Done)
            read = validUtf8File(fd, size, window, valid);
        return valid;
    });
    LineBreak lineBreak = LineBreak::CrLf;
    if (read == StreamResult::Done && marksLineBreaks(texts))
        read = firstLineBreakOf(fd, size, encoding, lineBreak, window);
    written = fileTexts(texts, lineBreak, std::move(encoding));
    return read;
}

// A PatternTooCostly thrown by the scanner becomes a TooCostly result instead of leaving the call.
StreamResult findFirst(int fd, std::int64_t size, ReplacingScanner &scanner, std::string &window,
                       std::int64_t &first, const StopAsked &stop, const Reached &reached)
{
    try {
        return findFirstOf(fd, size, scanner, window, first, stop, reached);
    } catch (const PatternTooCostly &) {
        return StreamResult::TooCostly;
    }
}

StreamResult streamPass(int fd, std::int64_t from, std::int64_t end, ReplacingScanner &scanner,
                        PassOutput &out, std::string &window, const StopAsked &stop,
                        const Reached &reached, std::int64_t fileFrom)
{
    try {
        // A negative fileFrom means the range's own start counts as the scan's place in the file.
        return passOver(fd, from, end, scanner, out, window, stop, reached,
                        fileFrom < 0 ? from : fileFrom);
    } catch (const PatternTooCostly &) {
        return StreamResult::TooCostly;
    }
}

namespace {

// Copies bytes [begin, end) of from to the same place in to, a window at a time when behind
// paces the writing.
StreamResult copyRange(int from, int to, std::int64_t begin, std::int64_t end, std::string &window,
                       WriteBehind *behind)
{
    // Without pacing, one call may ask for the whole range. With pacing, each call asks for at
    // most a read window, so behind hears after each one.
    const std::int64_t most = behind ? static_cast<std::int64_t>(kReadWindow) : end - begin;
    loff_t in = begin;
    loff_t out = begin;
    while (in < end) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out,
                                            static_cast<std::size_t>(std::min(end - in, most)), 0);
        if (n > 0) {
            if (const int err = behind ? behind->reached(out) : 0)
                return {StreamResult::WriteFailed, err};
            continue;
        }
        // A zero-byte copy before end means the source ended early: it shrank during the run.
        if (n == 0)
            return StreamResult::Changed;
        if (errno == EINTR)
            continue;
        // These errors mean the kernel cannot copy between these two files; any other error is a
        // write failure.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return {StreamResult::WriteFailed, errno};
        break; // not offered here: copy through memory
    }
    // The fallback starts where copy_file_range stopped, because in already holds the next byte to
    // copy.
    window.resize(kReadWindow);
    while (in < end) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(end - in, kReadWindow));
        if (const StreamResult r = readWindow(from, window.data(), n, in);
            !(r == StreamResult::Done))
            return r;
        if (const int err = sys::writeAll(to, window.data(), n, in))
            return {StreamResult::WriteFailed, err};
        in += static_cast<loff_t>(n);
        if (const int err = behind ? behind->reached(in) : 0)
            return {StreamResult::WriteFailed, err};
    }
    return StreamResult::Done;
}

} // namespace

StreamResult copyStart(int from, int to, std::int64_t length, std::string &window,
                       WriteBehind *behind)
{
    // A file without holes is copied as one range.
    if (!hasHoles(from))
        return copyRange(from, to, 0, length, window, behind);
    // Only the stretches of data: what lies between stays a hole of the new file.
    for (std::int64_t at = 0; at < length;) {
        // SEEK_DATA finds the next stretch of data at or after at; ENXIO means no data lies ahead.
        const off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        // If SEEK_DATA fails for another reason, the copy goes on from at as though data began
        // there.
        const std::int64_t begin = data < 0 ? at : data;
        if (begin >= length)
            break;
        const off_t hole = ::lseek(from, begin, SEEK_HOLE);
        // If SEEK_HOLE fails or finds nothing past begin, the stretch runs to length. For example,
        // data up to 4096 followed by a hole copies [0, 4096), and the next SEEK_DATA starts from
        // 4096.
        const std::int64_t end = std::min<std::int64_t>(hole > begin ? hole : length, length);
        if (const StreamResult r = copyRange(from, to, begin, end, window, behind);
            !(r == StreamResult::Done))
            return r;
        at = end;
    }
    return StreamResult::Done;
}

// Hands [from, end) to journal.data a read window at a time, and reports progress and checks for a
// stop after each window.
StreamResult copyToJournal(int fd, std::int64_t from, std::int64_t end, JournalWriter &journal,
                           std::string &window, const StopAsked &stop, const Reached &reached)
{
    window.resize(kReadWindow);
    for (std::int64_t at = from; at < end;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(end - at, kReadWindow));
        if (const StreamResult r = readWindow(fd, window.data(), n, at); !(r == StreamResult::Done))
            return r;
        if (const int err = journal.data(std::string_view(window.data(), n)))
            return {StreamResult::WriteFailed, err};
        at += static_cast<std::int64_t>(n);
        if (reached)
            reached(at);
        if (stop && stop())
            return StreamResult::Cancelled;
    }
    return StreamResult::Done;
}

namespace {

// Compares the pass's output with a file's bytes as they come.
class Comparison final : public PassOutput {
public:
    // Each byte the pass puts out, text and replacement alike, is compared in order with the
    // file's next bytes; after the first difference, no more comparing is done.
    explicit Comparison(int fd)
        : m_fd(fd)
    {
    }
    void text(std::string_view bytes) override { compare(bytes); }
    void replacement(std::string_view bytes) override { compare(bytes); }
    bool differs() const { return m_differs; }
    // How far into the file the comparison got.
    std::int64_t end() const { return m_at + static_cast<std::int64_t>(m_used); }

private:
    void compare(std::string_view bytes)
    {
        while (!m_differs && !bytes.empty()) {
            if (m_used == m_have && !refill())
                return;
            const std::size_t n = std::min(bytes.size(), m_have - m_used);
            m_differs = std::memcmp(bytes.data(), m_buffer.data() + m_used, n) != 0;
            m_used += n;
            bytes.remove_prefix(n);
        }
    }
    bool refill()
    {
        // Moves past the buffer just compared and reads the next one. An error or the file's end
        // counts as a difference, because output is left with no file bytes to match it.
        m_at += static_cast<std::int64_t>(m_have);
        const ssize_t n = ::pread(m_fd, m_buffer.data(), m_buffer.size(), m_at);
        m_have = n > 0 ? static_cast<std::size_t>(n) : 0;
        m_used = 0;
        m_differs = n <= 0; // the file ends before the output does
        return !m_differs;
    }

    int m_fd;
    std::string m_buffer = std::string(1 << 20, '\0');
    std::int64_t m_at = 0; // where the buffer's bytes begin in the file
    std::size_t m_have = 0;
    std::size_t m_used = 0;
    bool m_differs = false;
};

} // namespace

// Holds only if current has exactly what a pass over old would write. Comparison is the pass's
// output, and the file must end where the output ends, so extra trailing bytes fail too.
bool holdsReplacementOf(int old, int current, const ExchangeTexts &texts,
                        const OccurrenceChoice *choice)
{
    struct stat oldInfo {};
    struct stat currentInfo {};
    if (::fstat(old, &oldInfo) != 0 || ::fstat(current, &currentInfo) != 0)
        return false;
    std::string window;
    FileTexts written;
    if (!(fileTextsOf(old, oldInfo.st_size, texts, window, written) == StreamResult::Done))
        return false;
    ReplacingScanner scanner(std::move(written), choice);
    Comparison comparison(current);
    // The stop check runs after each window: a difference cancels the rest of the pass, and the
    // result is then Cancelled rather than Done.
    const StreamResult result = streamPass(old, 0, oldInfo.st_size, scanner, comparison, window,
                                           [&comparison] { return comparison.differs(); });
    return result == StreamResult::Done && !comparison.differs() &&
           comparison.end() == currentInfo.st_size;
}

namespace {
// A negative value, so it cannot be taken for an error number; it marks that the file's size moved
// under the writer.
constexpr int kSizeChanged = -1;
}

// A negative watchedSize turns off the size check before each write.
ChunkWriter::ChunkWriter(int fd, std::int64_t offset, WriteBehind *behind, bool hashed,
                         std::int64_t watchedSize)
    : m_fd(fd)
    , m_offset(offset)
    , m_behind(behind)
    , m_hashed(hashed)
    , m_watchedSize(watchedSize)
{
    m_buffer.reserve(kChunk);
}

// m_written counts every byte handed in, whether written or still buffered. For example, with 900
// KiB buffered, a 200 KiB piece sends the 900 KiB out and then waits in the buffer, while a piece
// of kChunk or more is written straight after the buffer.
void ChunkWriter::put(std::string_view bytes)
{
    m_written += static_cast<std::int64_t>(bytes.size());
    if (m_buffer.size() + bytes.size() <= kChunk) {
        m_buffer.append(bytes);
        return;
    }
    // Whatever waits in the buffer goes first, so the file gets its bytes in order.
    write(m_buffer);
    m_buffer.clear();
    if (bytes.size() >= kChunk)
        write(bytes);
    else
        m_buffer.append(bytes);
}

void ChunkWriter::write(std::string_view bytes)
{
    // After the first error every write is skipped, so finish reports that first error.
    if (m_error || bytes.empty())
        return;
    // Before each write, a file size other than expectedSize() ends the writing with kSizeChanged,
    // which finish turns into Changed.
    if (m_watchedSize >= 0) {
        struct stat now {};
        if (::fstat(m_fd, &now) == 0 && now.st_size != expectedSize()) {
            m_error = kSizeChanged;
            return;
        }
    }
    if (m_hashed) // whole pieces at a time: far cheaper than hashing each small piece
        m_hash.add(bytes);
    // Each write lands right after the bytes already on disk, counted from the offset given at
    // construction.
    const std::int64_t at = m_offset + m_onDisk;
    if ((m_error = m_holes ? m_holes->write(bytes, at)
                           : sys::writeAll(m_fd, bytes.data(), bytes.size(), at)) != 0)
        return;
    m_onDisk += static_cast<std::int64_t>(bytes.size());
    reachStep(RunStep::WindowWritten, std::string());
    // behind hears the file offset written up to; an error from it stops every later write.
    if (m_behind)
        m_error = m_behind->reached(m_offset + m_onDisk);
}

// Writes what the buffer still holds, lets the hole keeper finish at the last offset, and turns
// the first error into a result.
StreamResult ChunkWriter::finish()
{
    write(m_buffer);
    m_buffer.clear();
    if (!m_error && m_holes)
        m_error = m_holes->finish(m_offset + m_onDisk);
    if (m_error == kSizeChanged)
        return StreamResult::Changed;
    if (m_error)
        return {StreamResult::WriteFailed, m_error};
    return StreamResult::Done;
}

} // namespace qvext
