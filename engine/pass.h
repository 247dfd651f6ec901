#pragma once

#include "file_encoding.h"
#include "line_breaks.h"
#include "matcher.h"
#include "occurrence_choice.h"
#include "run_types.h"
#include "search.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvext {

// The search and replacement texts as they are written in one file: each '\n' marker
// becomes that file's own line break.
struct FileTexts {
    FileTexts() = default;
    FileTexts(std::string findText, std::string replaceText, SearchOptions how = {})
        : find(std::move(findText))
        , replace(std::move(replaceText))
        , options(how)
    {
    }

    std::string find;
    std::string replace;
    SearchOptions options;
    LineBreak lineBreak = LineBreak::CrLf; // the file's, which the texts' markers became
    FileEncoding encoding;                 // the file's: the texts stay UTF-8, its text is decoded
    bool unencodable = false; // the replacement cannot be written in the file's encoding
};

bool marksLineBreaks(const ExchangeTexts &texts);
FileTexts fileTexts(const ExchangeTexts &texts, LineBreak lineBreak, FileEncoding encoding = {});

// Whether the texts hold more than ASCII, so that a file not valid UTF-8 is read in the legacy
// 8-bit encoding.
bool meetsLegacyFiles(const ExchangeTexts &texts);
// The legacy encoding the options name.
FileEncoding legacyEncoding(const ExchangeTexts &texts);
// The encoding of a file that starts with head; valid: whether the whole file is valid UTF-8
// (asked only when it matters).
template<typename Valid>
FileEncoding encodingOf(const ExchangeTexts &texts, std::string_view head, Valid valid)
{
    FileEncoding encoding;
    encoding.kind = markedEncoding(head);
    if (encoding.kind == FileEncoding::Bytes && meetsLegacyFiles(texts) && !valid())
        encoding = legacyEncoding(texts);
    return encoding;
}
// The texts as they are written in one file, whose whole text this is.
FileTexts textsForText(const ExchangeTexts &texts, std::string_view text);
// The line break of a text in an encoding, its mark included.
LineBreak lineBreakIn(const FileEncoding &encoding, std::string_view text);

// Receives the changed text in order: the unchanged stretches and the replacements.
class PassOutput {
public:
    virtual ~PassOutput() = default;
    virtual void text(std::string_view bytes) = 0;
    virtual void replacement(std::string_view bytes) = 0;
    // An occurrence the choice leaves as it is; plain text unless the output wants to know.
    virtual void keptOccurrence(std::string_view found) { text(found); }
    // A replacement with what it replaces; for an output that wants to know what was found.
    virtual void replaced(std::string_view found, std::string_view bytes)
    {
        (void)found;
        replacement(bytes);
    }
    // The bytes handed over so far are about to be read over: an output that kept them where
    // they were copies what it still needs.
    virtual void windowDone() {}
};

// An output that only measures the new text, to know how large it will be before making it.
class NewTextSize final : public PassOutput {
public:
    void text(std::string_view bytes) override { m_size += bytes.size(); }
    void replacement(std::string_view bytes) override { m_size += bytes.size(); }
    std::size_t size() const { return m_size; }

private:
    std::size_t m_size = 0;
};

// The scan-and-replace pass over text that arrives window by window. Occurrences are
// replaced left to right; scanning resumes right after each one, so inserted text is never
// searched again and occurrences never overlap. An occurrence may straddle two windows:
// scan() settles only what cannot be the start of one, and the caller hands the rest back
// at the front of the next window.
//
// With a choice, only the chosen occurrences are replaced; the others pass as they are, and
// the search goes on after them just the same, so every occurrence keeps its ordinal.
class ReplacingScanner {
public:
    // choice: none makes every occurrence; it must outlive the scanner.
    explicit ReplacingScanner(FileTexts texts, const OccurrenceChoice *choice = nullptr);

    // buffer: the unsettled bytes of the last call followed by newly read bytes; atEnd: no
    // more text follows. Returns how many leading bytes of buffer are now settled.
    std::size_t scan(std::string_view buffer, bool atEnd, PassOutput &out);
    // The first occurrence at or after from in buffer, whose bytes before from are what
    // precedes it; settles nothing. Pending: the bytes after buffer decide. fileStart: buffer
    // begins at the file's first byte, where a byte-order mark may stand.
    Hit firstIn(std::string_view buffer, std::size_t from, bool atEnd, bool fileStart = true);
    // How many bytes at the end of a buffer may still begin an occurrence.
    std::size_t holdBack() const;
    // The bytes of the file's smallest unit, on which a window of it must start.
    std::size_t unitSize() const { return m_texts.encoding.unitSize(); }

    const FileTexts &texts() const { return m_texts; }
    std::int64_t replacements() const { return m_replacements; }
    // The pass begins past the file's first byte, where no byte-order mark stands.
    void startsInsideFile() { m_atFileStart = false; }
    // For a new pass over the file from its first occurrence on.
    void restart()
    {
        m_replacements = 0;
        m_ordinal = 0;
        m_before.clear();
        m_emptyAtStart = false;
        m_atFileStart = true;
    }

private:
    std::size_t scanText(std::string_view text, bool atEnd, PassOutput &out, bool wholeChars);
    std::size_t scanDecoded(std::string_view raw, bool atEnd, PassOutput &out);
    bool makes(std::uint64_t ordinal) const { return !m_choice || m_choice->chosen(ordinal); }

    void noteSettled(std::string_view settled);

    FileTexts m_texts;
    std::unique_ptr<TextMatcher> m_matcher;
    std::string m_before;        // the last settled bytes, which a match may look back at
    bool m_emptyAtStart = false; // an empty match ended where the unsettled bytes begin
    const OccurrenceChoice *m_choice;
    std::int64_t m_replacements = 0;
    std::uint64_t m_ordinal = 0;  // of the next occurrence found
    std::string m_encodedReplace; // the replacement in the file's encoding
    std::string m_decoded;        // the text of a file in another encoding, decoded
    bool m_atFileStart = true;    // the next scan may begin with the byte-order mark
};

// Builds the changed text in memory and notes where each replacement starts in it.
class TextBuilder final : public PassOutput {
public:
    explicit TextBuilder(std::string &out, std::vector<std::size_t> *starts = nullptr)
        : m_out(out)
        , m_starts(starts)
    {
    }
    void text(std::string_view bytes) override { m_out.append(bytes); }
    void replacement(std::string_view bytes) override
    {
        if (m_starts)
            m_starts->push_back(m_out.size());
        m_out.append(bytes);
    }
    void replaced(std::string_view found, std::string_view bytes) override
    {
        if (m_found)
            m_found->push_back(found.size());
        if (m_replaced)
            m_replaced->push_back(bytes.size());
        replacement(bytes);
    }
    // Notes the length of what each replacement replaced, and of what it wrote.
    void noteFound(std::vector<std::size_t> *found) { m_found = found; }
    void noteReplaced(std::vector<std::size_t> *replaced) { m_replaced = replaced; }

private:
    std::string &m_out;
    std::vector<std::size_t> *m_starts;
    std::vector<std::size_t> *m_found = nullptr;
    std::vector<std::size_t> *m_replaced = nullptr;
};

// Passes the output on and reports the statuses of the replacements as they are made:
// ReplacingStarted before the first, then Replaced with the counter after each.
class ReportingOutput final : public PassOutput {
public:
    ReportingOutput(PassOutput &to, RunObserver &observer, std::int64_t &counter)
        : m_to(to)
        , m_observer(observer)
        , m_counter(counter)
    {
    }
    void text(std::string_view bytes) override { m_to.text(bytes); }
    void replacement(std::string_view bytes) override
    {
        if (!m_started) {
            m_started = true;
            m_observer.status(Phase::ReplacingStarted, m_counter);
        }
        m_to.replacement(bytes);
        m_observer.status(Phase::Replaced, ++m_counter);
    }
    void replaced(std::string_view found, std::string_view bytes) override
    {
        if (!m_started) {
            m_started = true;
            m_observer.status(Phase::ReplacingStarted, m_counter);
        }
        m_to.replaced(found, bytes);
        m_observer.status(Phase::Replaced, ++m_counter);
    }

private:
    PassOutput &m_to;
    RunObserver &m_observer;
    std::int64_t &m_counter;
    bool m_started = false;
};

} // namespace qvext
