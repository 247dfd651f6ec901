#pragma once

#include "pass.h"
#include "unified_diff.h"

#include <array>
#include <cstdint>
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

    void append(std::string_view bytes)
    {
        m_memory.append(bytes);
        if (m_memory.size() >= m_bound)
            spill();
    }
    void append(char c)
    {
        m_memory += c;
        if (m_memory.size() >= m_bound)
            spill();
    }
    // Hands every byte over in order and empties the buffer; piece is room to read into.
    void drain(const DiffSink &to, std::string &piece);
    // The errno value of a temporary file that failed; 0 when none did.
    int error() const { return m_error; }

private:
    void spill();

    std::size_t m_bound;
    std::string m_memory;
    int m_fd = -1;
    std::int64_t m_spilled = 0;
    int m_error = 0;
};

// The unified diff of a file against what the pass makes of it, written hunk by hunk as the
// pass goes: the same diff unifiedDiff() writes from both texts whole, in bounded memory. The
// pass's output gives the new text and where each replacement is; the old text's lines around
// a change are read again from the file (a few recent lines are at hand).
class StreamedDiff final : public PassOutput {
public:
    // oldFd: the file the pass reads; label: the name in the diff's header.
    StreamedDiff(int oldFd, std::string label, const DiffSink &write);

    void text(std::string_view bytes) override { unchanged(bytes); }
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
    void noteLineStart(const LineStart &start);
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
    // The current line's start and the three before it, for a hunk's leading context.
    std::array<LineStart, 4> m_starts{};
    std::size_t m_startCount = 0;

    // The last old bytes read, at m_recentAt.
    std::string m_recent;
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
