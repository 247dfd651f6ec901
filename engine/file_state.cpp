/*
 * Decides what a file written in place holds now compared with its journal record: its old bytes,
 * its new bytes, a mix left by an interrupted write, or something else. inPlaceState first checks
 * a hash of the bytes before the entry's start. It then streams the old bytes from the journal
 * through a Comparer against the file and derives the stretch where they differ. Next it streams
 * the new bytes, worked out again by a ReplacingScanner from the same journal bytes, through a
 * second Comparer that checks that stretch. Comparer reads the file in 64 KiB blocks, however the
 * stream is cut into pieces.
 */
#include "file_state.h"

#include "files.h"
#include "pass.h"
#include "sizes.h"
#include "stream_pass.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace qvext {
namespace {

// Compares a stream of bytes with a file's bytes from fileFrom on, as far as the file goes:
// where they differ first and last, and whether they differ within a given stretch.
class Comparer final : public PassOutput {
public:
    Comparer(int file, std::int64_t fileFrom, std::int64_t fileSize, std::int64_t spanFrom = 0,
             std::int64_t spanTo = 0)
        : m_file(file)
        , m_from(fileFrom)
        , m_size(fileSize)
        , m_spanFrom(spanFrom)
        , m_spanTo(spanTo)
    {
    }
    void text(std::string_view bytes) override { take(bytes); }
    void replacement(std::string_view bytes) override { take(bytes); }
    std::int64_t length() const { return m_length; } // of the whole stream
    bool differs() const { return m_first >= 0; }
    std::int64_t firstDifference() const { return m_first; }
    std::int64_t lastDifference() const { return m_last; }
    bool differsInSpan() const { return m_inSpan; }
    bool failed() const { return m_failed; }

private:
    // The file is read a block at a time, however small the pieces of the stream.
    void take(std::string_view bytes)
    {
        // p is the stream offset where this piece starts. Only bytes up to the file's size,
        // counted from fileFrom, are compared; stream bytes past the file's end add to length but
        // never count as differences.
        std::int64_t p = m_length;
        m_length += static_cast<std::int64_t>(bytes.size());
        const std::int64_t end = std::min(m_length, m_size);
        while (p < end) {
            // The buffer is reloaded whenever p falls outside it. It starts at p and holds 64 KiB
            // or whatever remains of the file, if less.
            if (p < m_bufferAt || p >= m_bufferAt + m_bufferLength) {
                m_bufferAt = p;
                m_bufferLength =
                    std::min<std::int64_t>(m_size - p, static_cast<std::int64_t>(m_buffer.size()));
                int error = 0;
                if (!readAt(m_file, m_buffer.data(), static_cast<std::size_t>(m_bufferLength),
                            m_from + p, error)) {
                    // A failed or short read marks the whole comparison failed, which inPlaceState
                    // treats as Other.
                    m_failed = true;
                    m_bufferLength = 0;
                    return;
                }
            }
            const std::int64_t n = std::min(end, m_bufferAt + m_bufferLength) - p;
            // This is p's offset within the current piece. Example: after pieces of 10 and 5
            // bytes, m_length is 15, so p = 12 gives 12 - (15 - 5) = 2.
            const std::int64_t inPiece = p - (m_length - static_cast<std::int64_t>(bytes.size()));
            compare(
                std::string_view(m_buffer.data() + (p - m_bufferAt), static_cast<std::size_t>(n)),
                bytes.substr(static_cast<std::size_t>(inPiece), static_cast<std::size_t>(n)), p);
            p += n;
        }
    }

    void compare(std::string_view file, std::string_view stream, std::int64_t at)
    {
        if (std::memcmp(file.data(), stream.data(), file.size()) == 0)
            return;
        // memcmp has already found a difference, so both scans stop inside the range: first and
        // last are this piece's first and last unequal bytes. m_first is set only once; m_last
        // moves forward with each piece that differs.
        std::size_t first = 0;
        while (file[first] == stream[first])
            ++first;
        std::size_t last = file.size() - 1;
        while (file[last] == stream[last])
            --last;
        if (m_first < 0)
            m_first = at + static_cast<std::int64_t>(first);
        m_last = at + static_cast<std::int64_t>(last);
        // Within the stretch: compare only the part of this piece that lies in it.
        const std::int64_t from = std::max(m_spanFrom, at);
        // Example: a span of [100, 200) and a 100-byte piece at 150 give from 150 and to 200, so
        // 50 bytes are compared from the piece's start.
        const std::int64_t to = std::min(m_spanTo, at + static_cast<std::int64_t>(file.size()));
        if (!m_inSpan && from < to)
            m_inSpan = std::memcmp(file.data() + (from - at), stream.data() + (from - at),
                                   static_cast<std::size_t>(to - from)) != 0;
    }

    int m_file;
    std::int64_t m_from;
    std::int64_t m_size;
    std::int64_t m_spanFrom;
    std::int64_t m_spanTo;
    std::string m_buffer = std::string(1 << 16, '\0');
    std::int64_t m_bufferAt = 0;
    std::int64_t m_bufferLength = 0;
    std::int64_t m_length = 0;
    std::int64_t m_first = -1;
    std::int64_t m_last = -1;
    bool m_inSpan = false;
    bool m_failed = false;
};

using Stream = std::function<bool(PassOutput &, const StopAsked &)>;

// The old bytes from the journal, as a stream.
Stream oldStream(int journal, const Record &record)
{
    return [journal, record](PassOutput &out, const StopAsked &stop) {
        // Reads record.dataSize bytes from the journal at dataOffset, in windows of at most
        // kReadWindow, and hands each window to out.text. A failed or short journal read ends the
        // stream with false.
        std::string window(std::min<std::uint64_t>(record.dataSize, kReadWindow), '\0');
        for (std::uint64_t done = 0; done < record.dataSize;) {
            const std::size_t n = std::min<std::uint64_t>(record.dataSize - done, kReadWindow);
            int error = 0;
            if (!readAt(journal, window.data(), n,
                        static_cast<std::int64_t>(record.dataOffset) +
                            static_cast<std::int64_t>(done),
                        error))
                return false;
            out.text(std::string_view(window.data(), n));
            done += n;
            if (stop())
                return true;
        }
        return true;
    };
}

// What the run made of them, worked out again.
Stream newStream(int journal, const Record &record, const FileEntry &entry,
                 const ExchangeTexts &texts)
{
    // entry and texts are captured by reference, so the stream must run while they live;
    // inPlaceState calls it at once.
    return [journal, record, &entry, &texts](PassOutput &out, const StopAsked &stop) {
        ReplacingScanner scanner(fileTexts(texts, entry.lineBreak, entry.encoding),
                                 entry.choice ? &*entry.choice : nullptr);
        std::string window;
        const auto from = static_cast<std::int64_t>(record.dataOffset);
        // Stopped early means a difference was found: an answer, not a failure.
        const StreamResult result =
            streamPass(journal, from, from + static_cast<std::int64_t>(record.dataSize), scanner,
                       out, window, stop);
        return result == StreamResult::Done || result == StreamResult::Cancelled;
    };
}

} // namespace

InPlaceState inPlaceState(int file, int journal, const FileEntry &entry, const Record &oldBytes,
                          const ExchangeTexts &texts)
{
    int error = 0;
    const std::optional<Identity> now = identityOfFd(file, error);
    const std::optional<std::uint64_t> prefix = hashFrom(file, 0, entry.start, error);
    // A changed prefix, a file that cannot be looked at, or one shorter than the entry's start
    // means another program changed it.
    if (!now || !prefix || *prefix != entry.prefixHash || now->size < entry.start)
        return InPlaceState::Other;
    // All offsets from here on count from entry.start, in the file and in both streams.
    const std::int64_t size = now->size - entry.start; // from the entry's start on
    // Neither stream is ever stopped, so each runs over the whole record.
    const StopAsked never = [] { return false; };

    // Where the file is not the old bytes: a stretch, and all that lies beyond their end.
    Comparer old(file, entry.start, size);
    if (!oldStream(journal, oldBytes)(old, never) || old.failed())
        return InPlaceState::Other;
    const std::int64_t oldSize = old.length();
    if (!old.differs() && size == oldSize)
        return InPlaceState::Old;
    // The stretch where the file is not the old bytes. Example: old 100 bytes, file 120 bytes,
    // first difference at 30 gives [30, 120). With no difference and a larger file it is [100,
    // 120).
    std::int64_t from = old.differs() ? old.firstDifference() : oldSize;
    std::int64_t to = old.differs() ? old.lastDifference() + 1 : oldSize;
    if (size > oldSize) {
        from = std::min(from, oldSize);
        to = size;
    }

    // That stretch must hold the new bytes.
    Comparer made(file, entry.start, size, from, to);
    if (!newStream(journal, oldBytes, entry, texts)(made, never) || made.failed())
        return InPlaceState::Other;
    const std::int64_t newSize = made.length();
    // New only when the file equals the new stream and has the same length.
    if (!made.differs() && size == newSize)
        return InPlaceState::New;
    // Torn needs three things: a size between the old and new sizes, the stretch inside the new
    // bytes' length, and the file matching the new bytes all through it. Example: old 100, new
    // 110, file 105 differing from 20 on gives [20, 105), which is Torn if the new bytes match
    // there.
    if (size < std::min(oldSize, newSize) || size > std::max(oldSize, newSize) || to > newSize ||
        made.differsInSpan())
        return InPlaceState::Other;
    return InPlaceState::Torn;
}

} // namespace qvext
