#pragma once

#include "diff_lines.h"
#include "pass.h"
#include "unified_diff.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qvext {

// Bytes kept in memory up to a bound, the rest in an unnamed temporary file, so a hunk of any
// size can wait for its header without taking memory.
class SpillBuffer {
public:
    explicit SpillBuffer(std::size_t bound)
        : m_bound(bound)
    {
    }
    ~SpillBuffer();
    SpillBuffer(const SpillBuffer &) = delete;
    SpillBuffer &operator=(const SpillBuffer &) = delete;

    void append(std::string_view bytes);
    // Appends bytes with mark before each line's first byte (copyMarked).
    void appendMarked(std::string_view bytes, char mark, bool &atLineStart);
    // Hands every byte over in order and empties the buffer; piece is room to read into.
    void drain(const DiffSink &to, std::string &piece);
    // The errno value of a temporary file that failed; 0 when none did.
    int error() const { return m_error; }

private:
    char *room(); // the memory, made at the first byte
    void spill();

    std::size_t m_bound;
    std::unique_ptr<char[]> m_memory;
    std::size_t m_size = 0;
    int m_fd = -1;
    std::int64_t m_spilled = 0;
    int m_error = 0;
};

// The unified diff of a file against what the pass makes of it, written hunk by hunk as the
// pass goes: the same diff unifiedDiff() writes from both texts whole, in bounded memory. The
// pass's output gives the new text and where each replacement is; the old text's lines around
// a change are taken where the pass's window still holds them, else from a few recent ones
// kept, else read again from the file. The pass must say when its window is read over
// (windowDone), as streamPass does.
class StreamedDiff final : public PassOutput {
public:
    // oldFd: the file the pass reads; label: the name in the diff's header.
    StreamedDiff(int oldFd, std::string label, const DiffSink &write);

    void text(std::string_view bytes) override { unchanged(bytes); }
    void windowDone() override { keepRecent(); }
    // The pass always says what it replaced; this is only for an output that does not.
    void replacement(std::string_view bytes) override { replaced({}, bytes); }
    void replaced(std::string_view found, std::string_view bytes) override;

    // After the pass's last byte: writes what is still held. Returns the errno value of a
    // read or a temporary file that failed (what was written may be cut short), else 0.
    int finish();

private:
    struct LineStart {
        std::int64_t at;
        std::int64_t line;
    };
    // A mark before each line of a stretch, as a hunk shows it.
    struct Marked {
        char mark;
        bool atLineStart = true;
    };

    void unchanged(std::string_view bytes);
    void throughOpenHunk(std::string_view bytes);
    void pass(std::string_view old, std::string_view made);
    void remember(std::string_view old);
    void keepRecent();
    // Hands the old bytes [from, to) to take, from memory where they still are, else read
    // again from the file.
    template<typename Take> void oldBytes(std::int64_t from, std::int64_t to, const Take &take);
    // Passes unchanged bytes from from up to their most-th line break, or all, the breaks
    // found where finder has got to; returns where it stopped and adds the breaks to breaks.
    std::size_t sameLines(std::string_view bytes, std::size_t from, BreakFinder &finder, int most,
                          int &breaks);
    void noteLineStart(const LineStart &start) { m_starts[m_noted++ % m_starts.size()] = start; }
    LineStart lastStart() const { return m_starts[(m_noted - 1) % m_starts.size()]; }
    LineStart firstStart() const
    {
        return m_starts[m_noted < m_starts.size() ? 0 : m_noted % m_starts.size()];
    }
    void openBlock();
    void closeBlock(std::int64_t oldEnd, std::int64_t newEnd);
    void closeHunk();
    void oldLines(char mark, std::int64_t from, std::int64_t to);
    void put(Marked &marked, std::string_view bytes);
    void endLines(const Marked &marked);

    int m_fd;
    std::string m_label;
    const DiffSink &m_write;
    int m_error = 0;

    // Where the pass has got to in both texts, and the line there (from 1).
    std::int64_t m_oldAt = 0;
    std::int64_t m_newAt = 0;
    std::int64_t m_oldLine = 1;
    std::int64_t m_newLine = 1;
    char m_lastOld = '\n'; // the byte before, as if a line ended before the file
    char m_lastNew = '\n';
    // The current line's start and the three before it, for a hunk's leading context: the
    // last noted at m_noted - 1, round the array.
    std::array<LineStart, 4> m_starts{};
    std::size_t m_noted = 0;

    // The old bytes of the pass's current window that went by, then those before them: the
    // window's are used where they are until the pass reads over them.
    std::string_view m_view;
    std::string m_recent; // at m_recentAt, up to where m_view begins
    std::int64_t m_recentAt = 0;

    // A block of changed lines whose end waits for the old text's next line break.
    bool m_blockOpen = false;
    std::int64_t m_blockOld = 0;
    SpillBuffer m_blockNew; // its new lines, from their start

    // The hunk: its context so far, blocks and the lines between them; its header waits for
    // its end.
    bool m_hunkOpen = false;
    bool m_headerWritten = false;
    std::int64_t m_hunkOld = 0;
    std::int64_t m_hunkNew = 0;
    std::int64_t m_hunkOldLine = 0;
    std::int64_t m_hunkNewLine = 0;
    std::int64_t m_lastBlockOld = 0; // where the last block ends, in both texts
    std::int64_t m_lastBlockNew = 0;
    int m_breaksAfter = 0;         // of the old text since the last block
    std::int64_t m_contextEnd = 0; // after the third of them
    std::int64_t m_contextEndLine = 0;
    SpillBuffer m_body;

    std::string m_piece;   // old bytes read again, or a hunk's body read back
    std::string m_drained; // a block's new lines read back
};

} // namespace qvext
