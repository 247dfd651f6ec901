/*
 * Writes a unified diff of an old text against a new one from the edits between them, without
 * comparing the texts line by line. changedBlocks widens each edit that changed bytes to whole
 * lines, merging those that share a line; unifiedDiff groups blocks whose context reaches touch
 * into hunks; DiffWriter writes each hunk and passes its output to the sink in pieces. Its line
 * counters only move forward, so hunks must be written in text order.
 */
#include "unified_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qvext {
namespace {

constexpr std::size_t kPiece = 1u << 20;
constexpr std::size_t npos = std::string_view::npos;

// Searching from p - 1 means a line start p gives p itself; hence callers pass x - 1 to step back
// one line from a line start x.
std::size_t lineStart(std::string_view t, std::size_t p)
{
    if (p == 0)
        return 0;
    const std::size_t lf = t.rfind('\n', p - 1);
    return lf == npos ? 0 : lf + 1;
}

std::size_t afterLine(std::string_view t, std::size_t p)
{
    const std::size_t lf = t.find('\n', p);
    return lf == npos ? t.size() : lf + 1;
}

bool startsLine(std::string_view t, std::size_t p)
{
    return p == 0 || t[p - 1] == '\n';
}

// Lines changed by one or more replacements: [oldBegin, oldEnd) of the old text became
// [newBegin, newEnd) of the new one; both begin and end at line starts of both texts.
struct Block {
    std::size_t oldBegin, oldEnd, newBegin, newEnd;
};

std::vector<Block> changedBlocks(std::string_view oldText, std::string_view newText,
                                 const std::vector<TextEdit> &edits)
{
    std::vector<Block> blocks;
    // The changes come in order: each line's end is looked for once, however many changes
    // share a long line.
    std::size_t searchedFrom = 0;
    std::size_t nextBreak = oldText.find('\n');
    // nextBreak caches the first LF at or after searchedFrom and is looked for again only when at
    // lies outside that stretch; if no LF follows searchedFrom, none follows a later at either.
    auto afterLineOf = [&](std::size_t at) {
        if (at < searchedFrom || (nextBreak != npos && at > nextBreak)) {
            searchedFrom = at;
            nextBreak = oldText.find('\n', at);
        }
        return nextBreak == npos ? oldText.size() : nextBreak + 1;
    };
    for (const TextEdit &e : edits) {
        const std::size_t a = e.oldBegin;
        const std::size_t b = e.newBegin;
        const std::size_t endOld = e.oldEnd;
        const std::size_t endNew = e.newEnd;
        if (oldText.substr(a, endOld - a) == newText.substr(b, endNew - b))
            continue; // replaced by the same bytes: nothing changed here
        std::size_t eOld = endOld;
        std::size_t eNew = endNew;
        // An edit ending inside a line in either text takes the rest of its old line; those bytes
        // follow both ends unchanged, so the new end moves by the same count. With old "ab\ncd\n"
        // and 1..2 becoming "xy", endOld 2 gives eOld 3 and eNew 4.
        if (!startsLine(oldText, endOld) || !startsLine(newText, endNew)) {
            eOld = afterLineOf(endOld);
            eNew = eOld - endOld + endNew;
        }
        // An edit beginning before the last block's end shares its line, so it only stretches that
        // block.
        if (!blocks.empty() && a < blocks.back().oldEnd) {
            blocks.back().oldEnd = eOld;
            blocks.back().newEnd = eNew;
            continue;
        }
        // The last block ends at a line start, so the bytes from this line's start to a are
        // unchanged and sit the same distance before b.
        const std::size_t begin = lineStart(oldText, a);
        blocks.push_back({begin, eOld, begin + b - a, eNew});
    }
    return blocks;
}

class DiffWriter {
public:
    DiffWriter(std::string_view oldText, std::string_view newText, const DiffSink &write)
        : m_old(oldText)
        , m_new(newText)
        , m_write(write)
    {
    }

    // Writes blocks [from, to) as one hunk with up to kDiffContext lines of old text on each side;
    // the context is unchanged, so its bounds carry over to the new text by the first and last
    // blocks' offsets.
    void hunk(const std::vector<Block> &blocks, std::size_t from, std::size_t to)
    {
        const Block &first = blocks[from];
        const Block &last = blocks[to - 1];
        std::size_t oldFrom = first.oldBegin;
        for (int i = 0; i < kDiffContext && oldFrom > 0; ++i)
            oldFrom = lineStart(m_old, oldFrom - 1);
        std::size_t oldTo = last.oldEnd;
        for (int i = 0; i < kDiffContext && oldTo < m_old.size(); ++i)
            oldTo = afterLine(m_old, oldTo);
        const std::size_t newFrom = oldFrom + first.newBegin - first.oldBegin;
        const std::size_t newTo = oldTo - last.oldEnd + last.newEnd;
        m_out =
            "@@ -" + range(m_old, oldFrom, oldTo) + " +" + range(m_new, newFrom, newTo) + " @@\n";
        std::size_t at = oldFrom;
        // Unchanged lines between blocks are written as context from the old text, then each
        // block's old lines and new lines.
        for (std::size_t i = from; i < to; ++i) {
            lines(' ', m_old, at, blocks[i].oldBegin);
            lines('-', m_old, blocks[i].oldBegin, blocks[i].oldEnd);
            lines('+', m_new, blocks[i].newBegin, blocks[i].newEnd);
            at = blocks[i].oldEnd;
        }
        lines(' ', m_old, at, oldTo);
        m_write(m_out);
        m_out.clear();
    }

    // Where the hunk around block would begin and end in the old text.
    std::size_t contextBefore(const Block &block) const
    {
        std::size_t p = block.oldBegin;
        for (int i = 0; i < kDiffContext && p > 0; ++i)
            p = lineStart(m_old, p - 1);
        return p;
    }
    std::size_t contextAfter(const Block &block) const
    {
        std::size_t p = block.oldEnd;
        for (int i = 0; i < kDiffContext && p < m_old.size(); ++i)
            p = afterLine(m_old, p);
        return p;
    }

private:
    // "line,count" in the diff's numbering: an empty range names the line before it.
    std::string range(std::string_view text, std::size_t from, std::size_t to)
    {
        const std::size_t line = lineNumber(text, from);
        const std::size_t count = lineCount(text, from, to);
        if (count == 1)
            return std::to_string(line);
        return std::to_string(count == 0 ? line - 1 : line) + "," + std::to_string(count);
    }

    std::size_t lineNumber(std::string_view text, std::size_t p)
    {
        // Hunks come in order, so counting goes on from the last place asked about.
        Counter &c = text.data() == m_old.data() ? m_oldCounter : m_newCounter;
        // The counter is chosen by which text's bytes are passed; it counts LFs from where it
        // stopped up to p, so p must never go back.
        c.line += static_cast<std::size_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(c.at),
                       text.begin() + static_cast<std::ptrdiff_t>(p), '\n'));
        c.at = p;
        return c.line;
    }

    static std::size_t lineCount(std::string_view text, std::size_t from, std::size_t to)
    {
        const auto breaks = static_cast<std::size_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
        // A last line without LF still counts: "a\nb" from 0 to 3 is 1 break plus 1, two lines.
        return breaks + (to > from && text[to - 1] != '\n' ? 1 : 0);
    }

    void lines(char mark, std::string_view text, std::size_t from, std::size_t to)
    {
        while (from < to) {
            const std::size_t end = std::min(afterLine(text, from), to);
            m_out += mark;
            m_out.append(text.substr(from, end - from));
            if (text[end - 1] != '\n')
                m_out += "\n\\ No newline at end of file\n";
            from = end;
            if (m_out.size() >= kPiece) { // a huge hunk goes out as it is made
                m_write(m_out);
                m_out.clear();
            }
        }
    }

    struct Counter {
        std::size_t at = 0;
        std::size_t line = 1;
    };

    std::string_view m_old;
    std::string_view m_new;
    const DiffSink &m_write;
    std::string m_out;
    Counter m_oldCounter;
    Counter m_newCounter;
};

} // namespace

std::string diffHeaderName(const std::string &name)
{
    const auto odd = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes, DEL, quote and backslash force quoting; bytes above 127 pass as they are.
        return u < 0x20 || u == 0x7f || c == '"' || c == '\\';
    };
    // patch drops blanks around a name that is not quoted.
    const bool blankEnds = !name.empty() && (name.front() == ' ' || name.back() == ' ');
    if (!blankEnds && std::none_of(name.begin(), name.end(), odd))
        return name + "\t";
    std::string quoted = "\"";
    for (const char c : name) {
        // Tab and LF are tested before odd, which also matches them, so they get short escapes;
        // any other odd byte, such as 0x01, becomes \001.
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (odd(c)) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            quoted += octal;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::vector<TextEdit> editsOf(const PreviewResult &p)
{
    std::vector<TextEdit> edits;
    edits.reserve(p.starts.size());
    std::int64_t shift = 0; // of the replacements before
    for (std::size_t k = 0; k < p.starts.size(); ++k) {
        // Per-replacement lengths are used when given, else one length for all.
        const std::size_t found = p.foundLengths.empty() ? p.findLength : p.foundLengths[k];
        const std::size_t made = p.replacedLengths.empty() ? p.replaceLength : p.replacedLengths[k];
        const std::size_t b = p.starts[k];
        // starts are offsets in the new text; taking away the growth of earlier replacements gives
        // the old offset. With find length 3, replace length 5 and starts 2 and 10, the edits are
        // {2,5,2,7} and {8,11,10,15}.
        const auto a = static_cast<std::size_t>(static_cast<std::int64_t>(b) - shift);
        edits.push_back({a, a + found, b, b + made});
        shift += static_cast<std::int64_t>(made) - static_cast<std::int64_t>(found);
    }
    return edits;
}

std::vector<TextEdit> composeEdits(const std::vector<TextEdit> &first,
                                   const std::vector<TextEdit> &second)
{
    // In the middle text, the stretches first made and second changed, merged where they
    // meet; each merged stretch maps back through first and on through second.
    const auto grown = [](const TextEdit &e) {
        return static_cast<std::int64_t>(e.newEnd - e.newBegin) -
               static_cast<std::int64_t>(e.oldEnd - e.oldBegin);
    };
    std::vector<TextEdit> composed;
    std::size_t i = 0;
    std::size_t j = 0;
    std::int64_t firstShift = 0;  // of first's edits before the stretch
    std::int64_t secondShift = 0; // of second's
    // first's new text is second's old text; each pass takes the earliest stretch there and
    // absorbs every edit of either list that begins at or before its end, touching ones included,
    // until none does.
    while (i < first.size() || j < second.size()) {
        const bool takeFirst =
            j == second.size() || (i < first.size() && first[i].newBegin <= second[j].oldBegin);
        const std::size_t begin = takeFirst ? first[i].newBegin : second[j].oldBegin;
        std::size_t end = begin;
        std::int64_t firstIn = 0;
        std::int64_t secondIn = 0;
        for (bool more = true; more;) {
            more = false;
            if (i < first.size() && first[i].newBegin <= end) {
                end = std::max(end, first[i].newEnd);
                firstIn += grown(first[i++]);
                more = true;
            }
            if (j < second.size() && second[j].oldBegin <= end) {
                end = std::max(end, second[j].oldEnd);
                secondIn += grown(second[j++]);
                more = true;
            }
        }
        const auto at = [](std::size_t p, std::int64_t shift) {
            return static_cast<std::size_t>(static_cast<std::int64_t>(p) + shift);
        };
        // begin lies before this group's edits, so it maps by the earlier shifts alone; end lies
        // after them, so their growth counts too. First {2,4,2,5} and second {5,5,5,7} merge into
        // [2,5) of the middle text and give {2,4,2,7}.
        composed.push_back({at(begin, -firstShift), at(end, -firstShift - firstIn),
                            at(begin, secondShift), at(end, secondShift + secondIn)});
        firstShift += firstIn;
        secondShift += secondIn;
    }
    return composed;
}

void unifiedDiff(std::string_view oldText, std::string_view newText,
                 const std::vector<TextEdit> &edits, const std::string &label,
                 const DiffSink &write)
{
    const std::vector<Block> blocks = changedBlocks(oldText, newText, edits);
    // With no changed bytes, not even the header is written.
    if (blocks.empty())
        return;
    const std::string name = diffHeaderName(label);
    write("--- " + name + "\n+++ " + name + "\n");
    DiffWriter writer(oldText, newText, write);
    std::size_t from = 0;
    // i runs one past the end so the last group is written. With 3 lines of context, blocks 6
    // unchanged lines apart share a hunk and blocks 7 apart do not.
    for (std::size_t i = 1; i <= blocks.size(); ++i) {
        // Changes whose contexts touch share a hunk.
        if (i < blocks.size() &&
            writer.contextBefore(blocks[i]) <= writer.contextAfter(blocks[i - 1]))
            continue;
        writer.hunk(blocks, from, i);
        from = i;
    }
}

void unifiedDiff(std::string_view oldText, const PreviewResult &preview, const std::string &label,
                 const DiffSink &write)
{
    unifiedDiff(oldText, preview.text, editsOf(preview), label, write);
}

std::string unifiedDiff(std::string_view oldText, const PreviewResult &preview,
                        const std::string &label)
{
    std::string out;
    unifiedDiff(oldText, preview, label, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

} // namespace qvext
