#pragma once

#include "content_hash.h"
#include "holes.h"
#include "journal.h"
#include "line_breaks.h"
#include "pass.h"
#include "write_behind.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace qvext {

// Reading and writing a file window by window, so a run's memory stays bounded whatever the
// file's size.

struct StreamResult {
    enum Kind {
        Done,
        Cancelled,   // asked to stop before the end
        ReadFailed,  // error holds the errno value
        Changed,     // the file ended early or changed while it was read
        WriteFailed, // error holds the errno value
        TooCostly,   // the pattern needs too much work on this file
    };
    StreamResult(Kind k = Done, int e = 0)
        : kind(k)
        , error(e)
    {
    }
    bool operator==(Kind k) const { return kind == k; }
    Kind kind;
    int error;
};

using StopAsked = std::function<bool()>;
// Told once a window how far the reading has got: the offset read up to.
using Reached = std::function<void(std::int64_t offset)>;

// The size of a window for a search text of that length: an occurrence must fit in one.
std::size_t windowSize(std::size_t findLength);

// The first line break of the file's size bytes, read in its encoding, or CR LF when it has none.
StreamResult firstLineBreakOf(int fd, std::int64_t size, const FileEncoding &encoding,
                              LineBreak &lineBreak, std::string &window);

// The texts as they are written in the file: its encoding and line break.
StreamResult fileTextsOf(int fd, std::int64_t size, const ExchangeTexts &texts, std::string &window,
                         FileTexts &written);

// Where the first occurrence of the scanner's search text starts, or -1.
StreamResult findFirst(int fd, std::int64_t size, ReplacingScanner &scanner, std::string &window,
                       std::int64_t &first, const StopAsked &stop = {},
                       const Reached &reached = {});

// Runs the pass over bytes [from, end) of fd into out. from is the file's start or its first
// occurrence: the scanner counts the occurrences it finds from there.
// fileFrom: where from lies in the file, when fd holds the file's bytes elsewhere (the
// journal); by default from itself.
StreamResult streamPass(int fd, std::int64_t from, std::int64_t end, ReplacingScanner &scanner,
                        PassOutput &out, std::string &window, const StopAsked &stop,
                        const Reached &reached = {}, std::int64_t fileFrom = -1);

// Copies the first length bytes of from to the same place in to (a new, empty file); the
// holes of a sparse file stay holes. behind, when given, paces the writing.
StreamResult copyStart(int from, int to, std::int64_t length, std::string &window,
                       WriteBehind *behind = nullptr);

// Appends bytes [from, end) of fd to the journal record begun last.
StreamResult copyToJournal(int fd, std::int64_t from, std::int64_t end, JournalWriter &journal,
                           std::string &window, const StopAsked &stop, const Reached &reached = {});

// Whether current holds exactly what the pass makes of old (both whole files), with only the
// chosen occurrences made when there is a choice: how undo knows that a file which a new
// file replaced was not changed again since.
bool holdsReplacementOf(int old, int current, const ExchangeTexts &texts,
                        const OccurrenceChoice *choice = nullptr);

// Writes the pass's output to fd from an offset on, in large pieces and in order, and
// hashes it when asked to. behind, when given, paces the writing (a new file's).
class ChunkWriter final : public PassOutput {
public:
    // watchedSize: the file's size when writing over it in place; another program that
    // changes the size meanwhile stops the writing (finish() says Changed).
    ChunkWriter(int fd, std::int64_t offset, WriteBehind *behind, bool hashed,
                std::int64_t watchedSize = -1);

    void text(std::string_view bytes) override { put(bytes); }
    void replacement(std::string_view bytes) override { put(bytes); }
    // Leaves whole blocks of zeros out where they would fill the file's holes.
    void keepHoles(HoleKeeper &holes) { m_holes = &holes; }
    // Writes what is still buffered.
    StreamResult finish();
    std::int64_t written() const { return m_written; }
    std::uint64_t hash() const { return m_hash.value(); }
    // The size the file has if nothing but this writer changed it.
    std::int64_t expectedSize() const { return std::max(m_watchedSize, m_offset + m_onDisk); }

private:
    void put(std::string_view bytes);
    void write(std::string_view bytes);

    int m_fd;
    std::int64_t m_offset;
    WriteBehind *m_behind;
    bool m_hashed;
    std::int64_t m_watchedSize;
    std::string m_buffer;
    std::int64_t m_written = 0; // bytes put so far
    std::int64_t m_onDisk = 0;  // of them, written to the file
    ContentHash m_hash;
    int m_error = 0;
    HoleKeeper *m_holes = nullptr;
};

} // namespace qvext
