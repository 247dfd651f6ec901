#include "streamed_diff.h"

#include "files.h"
#include "unified_diff.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qvext {
namespace {

// Old bytes kept at hand: enough for the lines around a change in ordinary text, so most
// hunks never read the file again.
constexpr std::size_t kRecent = 64u << 10;
// What a hunk's body, and a block's new lines, hold in memory before the rest goes to a
// temporary file.
constexpr std::size_t kHeldBody = 1u << 20;
constexpr std::size_t kHeldBlock = 1u << 20;
constexpr std::size_t kReadPiece = 256u << 10;
// Shorter pieces of the old text have their line breaks looked for one by one.
constexpr std::size_t kShortPiece = 256;
// Changes with fewer unchanged lines between them than this share a hunk.
constexpr int kApart = 2 * kDiffContext + 1;

int openTemporary()
{
    const char *dir = std::getenv("TMPDIR");
    if (!dir || dir[0] != '/')
        dir = "/tmp";
    const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = std::string(dir) + "/quillfen-vext-diff-XXXXXX";
    const int named = ::mkstemp(name.data());
    if (named >= 0)
        ::unlink(name.c_str());
    return named;
}

// The line breaks in bytes, sixteen at a time where the processor compares sixteen bytes at
// once (every x86-64 does), else eight: std::count is not vectorised at -O2, and this count is
// most of the diff's work on a file with few changes.
std::int64_t breaksIn(std::string_view bytes)
{
    std::int64_t count = 0;
    std::size_t at = 0;
#ifdef __SSE2__
    const __m128i breaks = _mm_set1_epi8('\n');
    while (at + 16 <= bytes.size()) {
        // Each byte of counts counts its lane's breaks, up to 255 blocks.
        __m128i counts = _mm_setzero_si128();
        const std::size_t end = at + 16 * std::min<std::size_t>(255, (bytes.size() - at) / 16);
        for (; at < end; at += 16) {
            const __m128i block =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + at));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(block, breaks));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        count += _mm_cvtsi128_si64(sums) + _mm_extract_epi16(sums, 4);
    }
#endif
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    constexpr std::uint64_t kBreaks = 0x0a0a0a0a0a0a0a0aULL;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        word ^= kBreaks; // a line break is now a zero byte
        // The high bit of each byte that was zero, exactly.
        const std::uint64_t zero = ~(((word & kLow7) + kLow7) | word | kLow7);
        count += static_cast<std::int64_t>(((zero >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; at < bytes.size(); ++at)
        count += bytes[at] == '\n' ? 1 : 0;
    return count;
}

std::string range(std::int64_t line, std::int64_t count)
{
    // An empty range names the line before it.
    if (count == 1)
        return std::to_string(line);
    return std::to_string(count == 0 ? line - 1 : line) + "," + std::to_string(count);
}

} // namespace

SpillBuffer::~SpillBuffer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SpillBuffer::spill()
{
    if (m_error == 0 && m_fd < 0) {
        m_fd = openTemporary();
        if (m_fd < 0)
            m_error = errno;
    }
    for (std::size_t done = 0; m_error == 0 && done < m_memory.size();) {
        const ssize_t n = ::pwrite(m_fd, m_memory.data() + done, m_memory.size() - done,
                                   m_spilled + static_cast<std::int64_t>(done));
        if (n < 0 && errno != EINTR)
            m_error = errno;
        else if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    m_spilled += static_cast<std::int64_t>(m_memory.size());
    m_memory.clear(); // after a failure too, so memory stays bounded
}

void SpillBuffer::drain(const DiffSink &to, std::string &piece)
{
    if (m_spilled > 0 && m_error == 0) {
        piece.resize(m_bound);
        for (std::int64_t at = 0; at < m_spilled;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(m_spilled - at, static_cast<std::int64_t>(m_bound)));
            int err = 0;
            if (!readAt(m_fd, piece.data(), n, at, err)) {
                m_error = err ? err : EIO;
                break;
            }
            to(std::string_view(piece.data(), n));
            at += static_cast<std::int64_t>(n);
        }
        if (::ftruncate(m_fd, 0) != 0 && m_error == 0)
            m_error = errno;
    }
    m_spilled = 0;
    if (!m_memory.empty())
        to(m_memory);
    m_memory.clear();
}

StreamedDiff::StreamedDiff(int oldFd, std::string label, const DiffSink &write)
    : m_fd(oldFd)
    , m_label(std::move(label))
    , m_write(write)
    , m_blockNew(kHeldBlock)
    , m_body(kHeldBody)
{
    m_starts[0] = {0, 1};
    m_startCount = 1;
}

void StreamedDiff::unchanged(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!m_blockOpen && !m_hunkOpen) {
            pass(bytes, bytes);
            return;
        }
        if (m_blockOpen) {
            // The block's lines end with the old text's next line break.
            const std::size_t lf = bytes.find('\n');
            const std::size_t n = lf == std::string_view::npos ? bytes.size() : lf + 1;
            const std::string_view line = bytes.substr(0, n);
            bytes.remove_prefix(n);
            m_blockNew.append(line);
            pass(line, line);
            if (lf != std::string_view::npos)
                closeBlock(m_oldAt, m_newAt);
            continue;
        }
        // The lines after a block, up to the break that ends its context or its hunk, at once.
        const int wanted = m_breaksAfter < kDiffContext ? kDiffContext : kApart;
        std::size_t n = 0;
        while (m_breaksAfter < wanted) {
            const std::size_t lf = bytes.find('\n', n);
            if (lf == std::string_view::npos) {
                n = bytes.size();
                break;
            }
            n = lf + 1;
            ++m_breaksAfter;
        }
        const std::string_view lines = bytes.substr(0, n);
        bytes.remove_prefix(n);
        pass(lines, lines);
        if (m_breaksAfter < wanted)
            return;
        if (m_breaksAfter == kDiffContext) {
            m_contextEnd = m_oldAt;
            m_contextEndLine = m_oldLine;
        }
        if (m_breaksAfter == kApart)
            closeHunk();
    }
}

void StreamedDiff::replaced(std::string_view found, std::string_view bytes)
{
    if (found == bytes) {
        unchanged(found); // replaced by the same bytes: nothing changed here
        return;
    }
    if (!m_blockOpen)
        openBlock();
    m_blockNew.append(bytes);
    pass(found, bytes);
    // A change that ends where lines start in both texts ends its block; any other waits for
    // the rest of its line.
    if (m_lastOld == '\n' && m_lastNew == '\n')
        closeBlock(m_oldAt, m_newAt);
}

void StreamedDiff::pass(std::string_view old, std::string_view made)
{
    remember(old);
    std::int64_t breaks = 0;
    if (!old.empty()) {
        if (old.size() < kShortPiece) {
            // A line or two, most of the time: one look finds and counts the breaks.
            for (const char *lf = old.data(), *end = old.data() + old.size();
                 (lf = static_cast<const char *>(std::memchr(lf, '\n', end - lf))) != nullptr;) {
                ++lf;
                ++breaks;
                noteLineStart({m_oldAt + (lf - old.data()), m_oldLine + breaks});
            }
        } else {
            breaks = breaksIn(old);
            // The last line starts among these bytes, first first.
            std::array<std::size_t, 4> at{};
            std::size_t found = 0;
            for (std::size_t end = old.size();
                 found < at.size() && static_cast<std::int64_t>(found) < breaks; ++found) {
                const void *lf = ::memrchr(old.data(), '\n', end);
                end = static_cast<std::size_t>(static_cast<const char *>(lf) - old.data());
                at[found] = end;
            }
            for (std::size_t k = found; k-- > 0;)
                noteLineStart({m_oldAt + static_cast<std::int64_t>(at[k]) + 1,
                               m_oldLine + breaks - static_cast<std::int64_t>(k)});
        }
        m_oldAt += static_cast<std::int64_t>(old.size());
        m_oldLine += breaks;
        m_lastOld = old.back();
    }
    if (!made.empty()) {
        m_newAt += static_cast<std::int64_t>(made.size());
        m_newLine +=
            made.data() == old.data() && made.size() == old.size() ? breaks : breaksIn(made);
        m_lastNew = made.back();
    }
}

void StreamedDiff::noteLineStart(const LineStart &start)
{
    if (m_startCount == m_starts.size()) {
        std::rotate(m_starts.begin(), m_starts.begin() + 1, m_starts.end());
        m_starts.back() = start;
    } else {
        m_starts[m_startCount++] = start;
    }
}

void StreamedDiff::remember(std::string_view old)
{
    if (old.size() >= kRecent) {
        m_recent.assign(old.substr(old.size() - kRecent));
        m_recentAt = m_oldAt + static_cast<std::int64_t>(old.size() - kRecent);
        return;
    }
    if (m_recent.size() + old.size() > 2 * kRecent) {
        const std::size_t drop = m_recent.size() + old.size() - kRecent;
        m_recent.erase(0, drop);
        m_recentAt += static_cast<std::int64_t>(drop);
    }
    m_recent.append(old);
}

void StreamedDiff::openBlock()
{
    const LineStart begin = m_starts[m_startCount - 1]; // of the line the change is on
    if (m_hunkOpen) {
        oldLines(' ', m_lastBlockOld, begin.at);
    } else {
        // Three lines before, or the file's start: the first line start kept.
        const LineStart from = m_starts[0];
        m_hunkOpen = true;
        m_hunkOld = from.at;
        m_hunkNew = from.at + m_newAt - m_oldAt;
        m_hunkOldLine = from.line;
        m_hunkNewLine = from.line + m_newLine - m_oldLine;
        oldLines(' ', from.at, begin.at);
    }
    m_blockOpen = true;
    m_blockOld = begin.at;
    // The new lines begin with the line's unchanged start.
    for (std::int64_t at = begin.at; at < m_oldAt;) {
        if (at >= m_recentAt) {
            m_blockNew.append(std::string_view(m_recent).substr(
                static_cast<std::size_t>(at - m_recentAt), static_cast<std::size_t>(m_oldAt - at)));
            break;
        }
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(m_recentAt - at, static_cast<std::int64_t>(kReadPiece)));
        m_piece.resize(n);
        int err = 0;
        if (!readAt(m_fd, m_piece.data(), n, at, err)) {
            m_error = err ? err : EIO;
            break;
        }
        m_blockNew.append(m_piece);
        at += static_cast<std::int64_t>(n);
    }
}

void StreamedDiff::closeBlock(std::int64_t oldEnd, std::int64_t newEnd)
{
    oldLines('-', m_blockOld, oldEnd);
    Marked added{'+'};
    m_blockNew.drain([this, &added](std::string_view bytes) { put(added, bytes); }, m_drained);
    endLines(added);
    m_blockOpen = false;
    m_lastBlockOld = oldEnd;
    m_lastBlockNew = newEnd;
    m_breaksAfter = 0;
}

void StreamedDiff::closeHunk()
{
    // The context after the last block: three lines, or up to the end.
    const bool short_ = m_breaksAfter < kDiffContext;
    const std::int64_t oldTo = short_ ? m_oldAt : m_contextEnd;
    const std::int64_t oldToLine = short_ ? m_oldLine : m_contextEndLine;
    oldLines(' ', m_lastBlockOld, oldTo);
    const std::int64_t newTo = oldTo - m_lastBlockOld + m_lastBlockNew;
    const std::int64_t newToLine = oldToLine + m_newLine - m_oldLine;
    // A last line without a break counts as a line.
    const std::int64_t oldCount =
        oldToLine - m_hunkOldLine + (short_ && oldTo > m_hunkOld && m_lastOld != '\n' ? 1 : 0);
    const std::int64_t newCount =
        newToLine - m_hunkNewLine + (short_ && newTo > m_hunkNew && m_lastNew != '\n' ? 1 : 0);
    if (!m_headerWritten) {
        const std::string name = diffHeaderName(m_label);
        m_write("--- " + name + "\n+++ " + name + "\n");
        m_headerWritten = true;
    }
    m_write("@@ -" + range(m_hunkOldLine, oldCount) + " +" + range(m_hunkNewLine, newCount) +
            " @@\n");
    m_body.drain(m_write, m_piece);
    m_hunkOpen = false;
}

void StreamedDiff::oldLines(char mark, std::int64_t from, std::int64_t to)
{
    Marked marked{mark};
    for (std::int64_t at = from; at < to;) {
        if (at >= m_recentAt) {
            put(marked, std::string_view(m_recent).substr(static_cast<std::size_t>(at - m_recentAt),
                                                          static_cast<std::size_t>(to - at)));
            break;
        }
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
            std::min(m_recentAt, to) - at, static_cast<std::int64_t>(kReadPiece)));
        m_piece.resize(n);
        int err = 0;
        if (!readAt(m_fd, m_piece.data(), n, at, err)) {
            m_error = err ? err : EIO;
            break;
        }
        put(marked, m_piece);
        at += static_cast<std::int64_t>(n);
    }
    endLines(marked);
}

void StreamedDiff::put(Marked &marked, std::string_view bytes)
{
    while (!bytes.empty()) {
        if (marked.atLineStart) {
            m_body.append(marked.mark);
            marked.atLineStart = false;
        }
        const std::size_t lf = bytes.find('\n');
        const std::size_t n = lf == std::string_view::npos ? bytes.size() : lf + 1;
        m_body.append(bytes.substr(0, n));
        marked.atLineStart = lf != std::string_view::npos;
        bytes.remove_prefix(n);
    }
}

void StreamedDiff::endLines(const Marked &marked)
{
    // Only the text's last line can end without a break.
    if (!marked.atLineStart)
        m_body.append("\n\\ No newline at end of file\n");
}

int StreamedDiff::finish()
{
    if (m_blockOpen)
        closeBlock(m_oldAt, m_newAt);
    if (m_hunkOpen)
        closeHunk();
    if (m_error)
        return m_error;
    return m_body.error() ? m_body.error() : m_blockNew.error();
}

} // namespace qvext
