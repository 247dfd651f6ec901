#include "streamed_diff.h"

#include "diff_lines.h"
#include "files.h"
#include "unified_diff.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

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
// What is marked at a time: room is made in the held bytes for all it may become.
constexpr std::size_t kMarkedPiece = 16u << 10;
static_assert(markedRoom(kMarkedPiece) <= std::min(kHeldBody, kHeldBlock));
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

// Writes a hunk's range of lines at out; returns where it ends.
char *putRange(char *out, std::int64_t line, std::int64_t count)
{
    // An empty range names the line before it.
    out = std::to_chars(out, out + 20, count == 0 ? line - 1 : line).ptr;
    if (count == 1)
        return out;
    *out++ = ',';
    return std::to_chars(out, out + 20, count).ptr;
}

} // namespace

SpillBuffer::~SpillBuffer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

char *SpillBuffer::room()
{
    if (!m_memory)
        m_memory = std::make_unique_for_overwrite<char[]>(m_bound);
    return m_memory.get();
}

void SpillBuffer::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), m_bound - m_size);
        std::memcpy(room() + m_size, bytes.data(), n);
        m_size += n;
        bytes.remove_prefix(n);
        if (m_size == m_bound)
            spill();
    }
}

void SpillBuffer::appendMarked(std::string_view bytes, char mark, bool &atLineStart)
{
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kMarkedPiece);
        if (m_bound - m_size < markedRoom(n))
            spill();
        m_size += copyMarked(bytes.substr(0, n), mark, atLineStart, room() + m_size);
        bytes.remove_prefix(n);
    }
}

void SpillBuffer::spill()
{
    if (m_error == 0 && m_fd < 0) {
        m_fd = openTemporary();
        if (m_fd < 0)
            m_error = errno;
    }
    for (std::size_t done = 0; m_error == 0 && done < m_size;) {
        const ssize_t n = ::pwrite(m_fd, m_memory.get() + done, m_size - done,
                                   m_spilled + static_cast<std::int64_t>(done));
        if (n < 0 && errno != EINTR)
            m_error = errno;
        else if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    m_spilled += static_cast<std::int64_t>(m_size);
    m_size = 0; // after a failure too, so memory stays bounded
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
    if (m_size > 0)
        to(std::string_view(m_memory.get(), m_size));
    m_size = 0;
}

StreamedDiff::StreamedDiff(int oldFd, std::string label, const DiffSink &write)
    : m_fd(oldFd)
    , m_label(std::move(label))
    , m_write(write)
    , m_blockNew(kHeldBlock)
    , m_body(kHeldBody)
{
    noteLineStart({0, 1});
}

void StreamedDiff::unchanged(std::string_view bytes)
{
    // One look for the breaks, whatever the hunks and blocks they end.
    BreakFinder finder(bytes);
    for (std::size_t at = 0; at < bytes.size();) {
        if (!m_blockOpen && !m_hunkOpen) {
            if (bytes.size() - at >= kShortPiece) {
                pass(bytes.substr(at), bytes.substr(at));
                return;
            }
            int breaks = 0;
            sameLines(bytes, at, finder, std::numeric_limits<int>::max(), breaks);
            return;
        }
        if (m_blockOpen) {
            // The block's lines end with the old text's next line break.
            int ended = 0;
            const std::size_t from = at;
            at = sameLines(bytes, at, finder, 1, ended);
            m_blockNew.append(bytes.substr(from, at - from));
            if (ended)
                closeBlock(m_oldAt, m_newAt);
            continue;
        }
        // The lines after a block, up to the break that ends its context or its hunk, at once.
        const int wanted = m_breaksAfter < kDiffContext ? kDiffContext : kApart;
        at = sameLines(bytes, at, finder, wanted - m_breaksAfter, m_breaksAfter);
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
            BreakFinder finder(old);
            for (std::size_t lf; (lf = finder.next()) != BreakFinder::npos;)
                noteLineStart({m_oldAt + static_cast<std::int64_t>(lf) + 1, m_oldLine + ++breaks});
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

std::size_t StreamedDiff::sameLines(std::string_view bytes, std::size_t from, BreakFinder &finder,
                                    int most, int &breaks)
{
    std::size_t end = bytes.size();
    int found = 0;
    for (std::size_t lf; found < most && (lf = finder.next()) != BreakFinder::npos;) {
        ++found;
        noteLineStart({m_oldAt + static_cast<std::int64_t>(lf + 1 - from), m_oldLine + found});
        if (found == most)
            end = lf + 1;
    }
    const std::size_t n = end - from;
    const std::string_view taken = bytes.substr(from, n);
    remember(taken);
    m_oldAt += static_cast<std::int64_t>(n);
    m_newAt += static_cast<std::int64_t>(n);
    m_oldLine += found;
    m_newLine += found;
    m_lastOld = m_lastNew = taken.back();
    breaks += found;
    return end;
}

void StreamedDiff::remember(std::string_view old)
{
    if (old.empty())
        return;
    if (!m_view.empty() && old.data() == m_view.data() + m_view.size()) {
        m_view = std::string_view(m_view.data(), m_view.size() + old.size());
        return;
    }
    keepRecent();
    m_view = old;
}

void StreamedDiff::keepRecent()
{
    const std::string_view old = m_view;
    m_view = {};
    if (old.size() >= kRecent) {
        m_recentAt += static_cast<std::int64_t>(m_recent.size() + old.size() - kRecent);
        m_recent.assign(old.substr(old.size() - kRecent));
        return;
    }
    if (m_recent.size() + old.size() > 2 * kRecent) {
        const std::size_t drop = m_recent.size() + old.size() - kRecent;
        m_recent.erase(0, drop);
        m_recentAt += static_cast<std::int64_t>(drop);
    }
    m_recent.append(old);
}

template<typename Take>
void StreamedDiff::oldBytes(std::int64_t from, std::int64_t to, const Take &take)
{
    // The view goes on where the recent bytes end.
    const std::int64_t viewAt = m_recentAt + static_cast<std::int64_t>(m_recent.size());
    while (from < to) {
        if (from >= viewAt) {
            take(m_view.substr(static_cast<std::size_t>(from - viewAt),
                               static_cast<std::size_t>(to - from)));
            return;
        }
        if (from >= m_recentAt) {
            const std::int64_t end = std::min(to, viewAt);
            take(std::string_view(m_recent).substr(static_cast<std::size_t>(from - m_recentAt),
                                                   static_cast<std::size_t>(end - from)));
            from = end;
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
            std::min(m_recentAt, to) - from, static_cast<std::int64_t>(kReadPiece)));
        m_piece.resize(n);
        int err = 0;
        if (!readAt(m_fd, m_piece.data(), n, from, err)) {
            m_error = err ? err : EIO;
            return;
        }
        take(std::string_view(m_piece));
        from += static_cast<std::int64_t>(n);
    }
}

void StreamedDiff::openBlock()
{
    const LineStart begin = lastStart(); // of the line the change is on
    if (m_hunkOpen) {
        oldLines(' ', m_lastBlockOld, begin.at);
    } else {
        // Three lines before, or the file's start: the first line start kept.
        const LineStart from = firstStart();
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
    oldBytes(begin.at, m_oldAt, [this](std::string_view bytes) { m_blockNew.append(bytes); });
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
    char header[96] = "@@ -";
    char *end = putRange(header + 4, m_hunkOldLine, oldCount);
    end = std::copy_n(" +", 2, end);
    end = putRange(end, m_hunkNewLine, newCount);
    end = std::copy_n(" @@\n", 4, end);
    m_write(std::string_view(header, static_cast<std::size_t>(end - header)));
    m_body.drain(m_write, m_piece);
    m_hunkOpen = false;
}

void StreamedDiff::oldLines(char mark, std::int64_t from, std::int64_t to)
{
    Marked marked{mark};
    oldBytes(from, to, [this, &marked](std::string_view bytes) { put(marked, bytes); });
    endLines(marked);
}

void StreamedDiff::put(Marked &marked, std::string_view bytes)
{
    m_body.appendMarked(bytes, marked.mark, marked.atLineStart);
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
