#pragma once

#include "run_types.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvext {

// A preview's text as the Preview window shows it, without laying out the whole of it: the
// bytes as the engine made them, where each line begins (CR LF, a lone CR and a lone LF each
// end a line, so a text ending in a break has an empty last line), and where each
// replacement lies. Lines are cut into the cells of a fixed-pitch grid: one cell per
// character (UTF-8, the system's 8-bit encoding; a byte that starts no valid sequence is
// one character of its own), a tab reaching to the next stop.
//
// The line index keeps one mark per 32 lines, and one more wherever a line starts more than
// 64 KB after the last mark, so it costs at most half a byte per byte of text and finding any
// line reads at most 64 KB.
class PreviewDocument {
public:
    static constexpr std::size_t kTabStop = 8;

    // One empty line, no change.
    PreviewDocument();
    // Told now and then how many bytes of how many have been laid out.
    using LaidOut = std::function<void(std::size_t done, std::size_t total)>;

    // Takes the text and the places of the changes (where each replacement begins, in
    // order) without copying them. Building stops early, with cancelled() true, when asked.
    PreviewDocument(std::string text, std::vector<std::size_t> changes, std::size_t changeLength,
                    const CancelToken *cancel = nullptr, const LaidOut &laidOut = {});
    // Moved, never copied: it may hold a hundred megabytes.
    PreviewDocument(PreviewDocument &&) = default;
    PreviewDocument &operator=(PreviewDocument &&) = default;
    PreviewDocument(const PreviewDocument &) = delete;
    PreviewDocument &operator=(const PreviewDocument &) = delete;

    bool cancelled() const { return m_cancelled; }
    std::string_view text() const { return m_text; }
    std::size_t lineCount() const { return m_lineCount; }
    // Cells of the widest line.
    std::size_t widestLine() const { return m_widest; }
    // Where a line begins in the text.
    std::size_t lineBegin(std::size_t line) const;
    // A line's bytes without its break; reads the whole line.
    std::string_view lineBytes(std::size_t line) const;
    // Where the line after the one that holds offset begins; npos when it is the last.
    std::size_t nextLineBegin(std::size_t offset) const;
    // The line that holds the byte at offset (the text's end: the last line).
    std::size_t lineOf(std::size_t offset) const;
    // The column on which the character at offset starts, within its line.
    std::size_t columnOf(std::size_t offset) const;

    const std::vector<std::size_t> &changes() const { return m_changes; }
    // The length of change k.
    std::size_t changeLength(std::size_t k) const
    {
        return m_lengths.empty() ? m_changeLength : m_lengths[k];
    }
    // Each change's own length, where they differ (a regular expression's replacements).
    void setChangeLengths(std::vector<std::size_t> lengths) { m_lengths = std::move(lengths); }
    // The first change that ends after offset (or, for empty changes, begins at or after
    // it); changes().size() when there is none.
    std::size_t firstChangeFrom(std::size_t offset) const;

    // Bytes this document holds beyond nothing: the text, the index and the changes.
    std::size_t heldBytes() const;

private:
    struct Mark {
        std::size_t line;
        std::size_t offset;
    };
    std::string m_text;
    std::vector<std::size_t> m_changes;
    std::size_t m_changeLength = 0;
    std::vector<std::size_t> m_lengths;
    std::vector<Mark> m_marks;
    std::size_t m_lineCount = 1;
    std::size_t m_widest = 0;
    bool m_cancelled = false;
};

// The bytes of the character that begins at text[at]: 1 to 4, or 1 for a byte that begins no
// valid UTF-8 sequence (an overlong form, a surrogate, a stray or cut-off continuation).
std::size_t characterBytes(std::string_view text, std::size_t at);
// The character's code point, or U+FFFD for a byte that begins no valid sequence.
char32_t characterCode(std::string_view text, std::size_t at);

// Walks one line character by character: where each character begins and which cells it
// covers. Stops at the line's break or the text's end.
class CellWalk {
public:
    CellWalk(std::string_view text, std::size_t lineBegin);

    bool atLineEnd() const { return m_at >= m_text.size() || isBreak(m_text[m_at]); }
    std::size_t offset() const { return m_at; }
    std::size_t column() const { return m_column; }
    // Cells the current character covers: one, or up to a tab stop for a tab.
    std::size_t width() const;
    std::size_t bytes() const { return characterBytes(m_text, m_at); }
    void next();

    static bool isBreak(char c) { return c == '\r' || c == '\n'; }

private:
    std::string_view m_text;
    std::size_t m_at;
    std::size_t m_column = 0;
};

} // namespace qvext
