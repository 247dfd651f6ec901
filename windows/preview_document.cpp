/*
 * Indexes a preview's bytes in one pass, so any line can be found without scanning from the start.
 * The constructor counts the lines and the widest line in cells. It adds a Mark (line, offset)
 * every 32 lines or after 64 KB. lineBegin and lineOf binary-search the marks and then step
 * forward from the mark with nextLineBegin. CellWalk must count cells exactly as the constructor
 * does, because columnOf and the view's painting rely on it.
 */
#include "preview_document.h"

#include "path_text.h"

#include <algorithm>

namespace qvext {
namespace {

constexpr std::size_t kLinesPerMark = 32;
constexpr std::size_t kMostBytesUnmarked = 64u << 10;
// How much text is indexed between two looks at the cancel token.
constexpr std::size_t kCancelStep = 1u << 20;

unsigned char byteAt(std::string_view text, std::size_t at)
{
    return static_cast<unsigned char>(text[at]);
}

} // namespace

std::size_t characterBytes(std::string_view text, std::size_t at)
{
    return std::max<std::size_t>(utf8Length(text, at), 1);
}

char32_t characterCode(std::string_view text, std::size_t at)
{
    const unsigned char lead = byteAt(text, at);
    const std::size_t length = characterBytes(text, at);
    if (length == 1)
        return lead < 0x80 ? char32_t(lead) : char32_t(0xfffd);
    // The lead byte keeps its low 7 - length bits. For the 2-byte lead 0xC3, 0x7f >> 2 is 0x1f,
    // which leaves 3. The continuation byte 0xA9 then adds its low 6 bits: (3 << 6) | 0x29 = 0xE9.
    char32_t code = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (byteAt(text, at + i) & 0x3f);
    return code;
}

CellWalk::CellWalk(std::string_view text, std::size_t lineBegin)
    : m_text(text)
    , m_at(lineBegin)
{
}

std::size_t CellWalk::width() const
{
    // A tab reaches to the next multiple of kTabStop: at column 5 it covers 3 cells, and at column
    // 8 it covers a full 8.
    if (m_text[m_at] == '\t')
        return PreviewDocument::kTabStop - m_column % PreviewDocument::kTabStop;
    return 1;
}

void CellWalk::next()
{
    m_column += width();
    m_at += bytes();
}

PreviewDocument::PreviewDocument()
{
    m_marks.push_back({0, 0});
}

PreviewDocument::PreviewDocument(std::string text, std::vector<std::size_t> changes,
                                 std::size_t changeLength, const CancelToken *cancel,
                                 const LaidOut &laidOut)
    : m_text(std::move(text))
    , m_changes(std::move(changes))
    , m_changeLength(changeLength)
{
    m_marks.push_back({0, 0});
    const std::string_view all = m_text;
    const std::size_t size = all.size();
    std::size_t line = 0;
    std::size_t column = 0;
    std::size_t nextLook = kCancelStep;
    // One pass over every byte: the same cells as CellWalk, with printable ASCII first as
    // it is most of most texts.
    for (std::size_t at = 0; at < size;) {
        // Cancellation and progress are checked only every kCancelStep bytes, which keeps the
        // per-byte loop cheap. On cancel, only the marks built so far are kept and m_lineCount
        // stays 1.
        if (at >= nextLook) {
            if (cancel && cancel->cancelled()) {
                m_cancelled = true;
                return;
            }
            if (laidOut)
                laidOut(at, size);
            nextLook = at + kCancelStep;
        }
        const unsigned char c = byteAt(all, at);
        if (c >= 0x20 && c < 0x80) {
            ++column;
            ++at;
        } else if (c >= 0x80) {
            ++column;
            at += characterBytes(all, at);
        } else if (c == '\t') {
            column += kTabStop - column % kTabStop;
            ++at;
        } else if (c == '\r' || c == '\n') {
            m_widest = std::max(m_widest, column);
            column = 0;
            at += (c == '\r' && at + 1 < size && all[at + 1] == '\n') ? 2 : 1;
            ++line;
            const Mark &last = m_marks.back();
            // A new mark goes in after 32 lines, or when a line starts more than 64 KB past the
            // last mark. A text of very long lines therefore gets a mark on nearly every line.
            if (line - last.line >= kLinesPerMark || at - last.offset > kMostBytesUnmarked)
                m_marks.push_back({line, at});
        } else {
            ++column;
            ++at;
        }
    }
    m_widest = std::max(m_widest, column);
    // The line count is the number of breaks plus one. A text ending in a break gets an empty last
    // line, and an empty text has one line.
    m_lineCount = line + 1;
    m_marks.shrink_to_fit();
}

std::size_t PreviewDocument::nextLineBegin(std::size_t offset) const
{
    const std::size_t size = m_text.size();
    for (std::size_t at = offset; at < size; ++at) {
        const char c = m_text[at];
        if (c == '\n')
            return at + 1;
        if (c == '\r')
            return at + 1 < size && m_text[at + 1] == '\n' ? at + 2 : at + 1;
    }
    return std::string::npos;
}

std::size_t PreviewDocument::lineBegin(std::size_t line) const
{
    line = std::min(line, m_lineCount - 1);
    // upper_bound finds the first mark past the line, and prev steps back to the last mark at or
    // before it. Because marks come at least every 32 lines, at most 31 lines are stepped over.
    const auto mark = std::prev(
        std::upper_bound(m_marks.begin(), m_marks.end(), line,
                         [](std::size_t wanted, const Mark &m) { return wanted < m.line; }));
    std::size_t offset = mark->offset;
    for (std::size_t n = mark->line; n < line; ++n)
        offset = nextLineBegin(offset);
    return offset;
}

std::string_view PreviewDocument::lineBytes(std::size_t line) const
{
    const std::size_t begin = lineBegin(line);
    std::size_t end = begin;
    while (end < m_text.size() && !CellWalk::isBreak(m_text[end]))
        ++end;
    return std::string_view(m_text).substr(begin, end - begin);
}

std::size_t PreviewDocument::lineOf(std::size_t offset) const
{
    const auto mark = std::prev(
        std::upper_bound(m_marks.begin(), m_marks.end(), offset,
                         [](std::size_t wanted, const Mark &m) { return wanted < m.offset; }));
    std::size_t line = mark->line;
    std::size_t begin = mark->offset;
    for (;;) {
        const std::size_t next = nextLineBegin(begin);
        // The bytes of a break belong to the line they end. An offset at the text's end stays on
        // the last line, because nextLineBegin gives npos there.
        if (next == std::string::npos || next > offset)
            return line;
        ++line;
        begin = next;
    }
}

std::size_t PreviewDocument::columnOf(std::size_t offset) const
{
    CellWalk walk(m_text, lineBegin(lineOf(offset)));
    while (!walk.atLineEnd() && walk.offset() + walk.bytes() <= offset)
        walk.next();
    return walk.column();
}

std::size_t PreviewDocument::firstChangeFrom(std::size_t offset) const
{
    // The changes before it are those that end at or before it (an empty one: begin before).
    const auto before = [&](std::size_t k) {
        const std::size_t length = changeLength(k);
        // A change at 10 of length 3 lies before offset 13 but not before offset 12. An empty
        // change at 10 lies before 11 but not before 10.
        return length == 0 ? m_changes[k] < offset : m_changes[k] + length <= offset;
    };
    // The binary search relies on the changes being in order, so that before() holds for a prefix
    // of them.
    std::size_t low = 0;
    std::size_t high = m_changes.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (before(middle))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::size_t PreviewDocument::heldBytes() const
{
    return m_text.capacity() + m_changes.capacity() * sizeof(std::size_t) +
           m_marks.capacity() * sizeof(Mark);
}

} // namespace qvext
