/*
 * Compiles PCRE2 patterns for searching and replacing in files. patternError compiles the find
 * text once to check it, its look-behind and the groups named in the replacement before any file
 * is read. patternForFile rewrites \n and typed line breaks into the file's own break.
 * makeRegexMatcher builds a RegexMatcher whose find runs pcre2_match on the text, with any earlier
 * bytes in front. Its replacement then expands the parsed $-pieces from that last match's ovector.
 * A possible match cut off by the end of an unfinished text comes back as Pending with its start,
 * so the caller can supply more.
 */
#include "regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <vector>

namespace qvext {
namespace {

// Passed to pcre2_set_match_limit; once a match exceeds it, pcre2_match returns a negative code
// and find throws PatternTooCostly.
constexpr std::uint32_t kMatchLimit = 10'000'000;

// Shared by the check in patternError and the matcher's own compile, so a pattern the check
// accepts compiles the same way for the run; PCRE2_MATCH_INVALID_UTF lets files with invalid UTF-8
// be searched instead of failing.
std::uint32_t compileOptions(bool matchCase)
{
    // \C would match one byte of a character: half a character cannot be replaced, least of
    // all in a file whose text is decoded (Perl dropped it too).
    return PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C |
           (matchCase ? 0 : PCRE2_CASELESS);
}

// On failure code is null, error holds PCRE2's error code and offset the byte in the pattern where
// compiling stopped.
struct Compiled {
    pcre2_code *code = nullptr;
    int error = 0;
    PCRE2_SIZE offset = 0;
};

// The caller owns the returned code and must free it with pcre2_code_free, as patternError and the
// matcher's destructor do.
Compiled compile(std::string_view pattern, bool matchCase)
{
    // LF ends a line for ^, $ and ., as in Perl (a CR is a character like any other).
    Compiled c;
    c.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                           compileOptions(matchCase), &c.error, &c.offset, nullptr);
    return c;
}

std::string errorText(int error)
{
    PCRE2_UCHAR buffer[256];
    // A negative result means PCRE2 gave no message for this code, so a fixed text is returned
    // instead.
    const int n = pcre2_get_error_message(error, buffer, sizeof buffer);
    return n < 0 ? std::string("unknown error") : std::string(reinterpret_cast<char *>(buffer));
}

// Characters (UTF-8 lead bytes and stray bytes) before byte offset.
std::size_t charactersBefore(std::string_view text, std::size_t offset)
{
    // Turns PCRE2's byte offset into a character index: for "aé" (61 C3 A9), offset 3 counts 'a'
    // and C3 but not the continuation byte A9, giving 2.
    std::size_t count = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return count;
}

// One piece of a replacement: bytes as they are, or a group's match.
struct Piece {
    std::string literal;
    // A piece with group below 0 and no name is literal; after the constructor, a name that the
    // pattern lacks also leaves group negative, so it expands to nothing.
    int group = -1;
    std::string name; // for a group named in the replacement
};

// Example: "a$1b${x}$$" gives literal "a", group 1, literal "b", name "x", literal "$".
std::vector<Piece> parseReplacement(std::string_view replace)
{
    std::vector<Piece> pieces;
    // Appends to the last piece only when it is literal, so runs of plain bytes merge into one
    // piece.
    auto literal = [&pieces](std::string_view bytes) {
        if (pieces.empty() || pieces.back().group >= 0 || !pieces.back().name.empty())
            pieces.push_back({});
        pieces.back().literal.append(bytes);
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < replace.size();) {
        // A '$' that is the last byte stays literal.
        if (replace[i] != '$' || i + 1 == replace.size()) {
            literal(replace.substr(i++, 1));
            continue;
        }
        const char next = replace[i + 1];
        if (next == '$') {
            literal("$");
            i += 2;
        } else if (isDigit(next)) {
            std::size_t end = i + 1;
            // At most five digits are taken, which keeps std::stoi in range: "$123456" is group
            // 12345 followed by literal "6".
            while (end < replace.size() && isDigit(replace[end]) && end - i < 6)
                ++end;
            pieces.push_back({{}, std::stoi(std::string(replace.substr(i + 1, end - i - 1))), {}});
            i = end;
        } else if (const std::size_t close = replace.find('}', i);
                   next == '{' && close != std::string_view::npos && close > i + 2) {
            // Up to five digits between the braces make a group number, anything else a name;
            // "${}" and a "${" with no closing brace fall to the last branch.
            const std::string inside(replace.substr(i + 2, close - i - 2));
            bool number = inside.size() <= 5;
            for (const char c : inside)
                number = number && isDigit(c);
            if (number)
                pieces.push_back({{}, std::stoi(inside), {}});
            else
                pieces.push_back({{}, -1, inside});
            i = close + 1;
        } else {
            // Any other byte after '$' leaves the '$' literal and is read on the next pass.
            literal("$");
            ++i;
        }
    }
    return pieces;
}

class RegexMatcher final : public TextMatcher {
public:
    RegexMatcher(const std::string &pattern, const std::string &replace, bool matchCase)
        : m_code(compile(pattern, matchCase).code)
    {
        // With no code, every other member stays null and find returns no hit.
        if (!m_code)
            return; // refused before any file is read; here it finds nothing
        // The partial option lets JIT serve matches made with PCRE2_PARTIAL_HARD; if JIT cannot
        // compile, pcre2_match interprets the pattern instead.
        pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
        // Sized from the pattern, so the ovector has a pair for every group.
        m_data = pcre2_match_data_create_from_pattern(m_code, nullptr);
        m_context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(m_context, kMatchLimit);
        // Starts at 32 KiB and may grow to 1 MiB; running out yields a negative rc, which find
        // turns into PatternTooCostly.
        m_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        pcre2_jit_stack_assign(m_context, nullptr, m_stack);
        m_pieces = parseReplacement(replace);
        for (Piece &p : m_pieces) {
            if (!p.name.empty())
                p.group = pcre2_substring_number_from_name(
                    m_code, reinterpret_cast<PCRE2_SPTR>(p.name.c_str()));
        }
    }
    // PCRE2's free functions ignore null, so a matcher whose pattern failed to compile is freed as
    // well.
    ~RegexMatcher() override
    {
        pcre2_jit_stack_free(m_stack);
        pcre2_match_context_free(m_context);
        pcre2_match_data_free(m_data);
        pcre2_code_free(m_code);
    }
    RegexMatcher(const RegexMatcher &) = delete;
    RegexMatcher &operator=(const RegexMatcher &) = delete;

    // Without atEnd, a match that could go on past the text returns PCRE2_ERROR_PARTIAL;
    // notEmptyAtFrom rejects an empty match at exactly from.
    Hit find(std::string_view text, std::size_t from, bool atEnd, std::string_view before,
             bool notEmptyAtFrom) override
    {
        if (!m_code)
            return {};
        const std::string_view subject = withBefore(text, before);
        // Example: 3 bytes before and 10 of text make a 13-byte subject, so the search starts at
        // from + 3 and results are shifted back by 3.
        const std::size_t shift = subject.size() - text.size();
        std::uint32_t options = atEnd ? 0 : PCRE2_PARTIAL_HARD;
        if (notEmptyAtFrom)
            options |= PCRE2_NOTEMPTY_ATSTART;
        const int rc = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), from + shift, options, m_data, m_context);
        if (rc == PCRE2_ERROR_NOMATCH)
            return {};
        const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(m_data);
        if (rc == PCRE2_ERROR_PARTIAL) {
            const std::size_t start = ov[0] - shift;
            // The bytes from the possible start to the end of the text already reach the longest
            // allowed match, so more text cannot help.
            if (text.size() - start >= kLongestRegexMatch)
                throw PatternTooCostly();
            return {Hit::Pending, start, 0};
        }
        if (rc < 0) // the match limit, the JIT stack, the heap limit
            throw PatternTooCostly();
        // The number of the highest group set plus one; replacement treats groups at or above it
        // as unset.
        m_captured = static_cast<std::size_t>(rc);
        // replacement reads its groups from this view, which points into the caller's text or into
        // m_subject.
        m_matched = subject;
        return {Hit::Found, ov[0] - shift, ov[1] - ov[0]};
    }
    std::size_t holdBack() const override { return 0; }

    // Ignores its argument and expands the pieces against the last Found result of find, using
    // subject offsets, hence m_matched rather than the text.
    std::string_view replacement(std::string_view) override
    {
        const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(m_data);
        m_expanded.clear();
        for (const Piece &p : m_pieces) {
            if (p.group < 0) {
                m_expanded += p.literal;
                continue;
            }
            const auto g = static_cast<std::size_t>(p.group);
            // Example: "(a)|(b)" matching "a" gives 2, so $2 adds nothing.
            if (g < m_captured && ov[2 * g] != PCRE2_UNSET)
                m_expanded.append(m_matched.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
        }
        return m_expanded;
    }

private:
    // The text, with the bytes before it in front when there are any, so that look-behinds
    // and \b see them.
    std::string_view withBefore(std::string_view text, std::string_view before)
    {
        if (before.empty())
            return text;
        // Rebuilt only when the text or the bytes before it differ, so repeated finds in one
        // window copy once.
        if (m_for != text.data() || m_forSize != text.size() ||
            std::string_view(m_subject).substr(0, m_beforeSize) != before) {
            m_subject.assign(before);
            m_subject.append(text);
            m_for = text.data();
            m_forSize = text.size();
            m_beforeSize = before.size();
        }
        return m_subject;
    }

    pcre2_code *m_code = nullptr;
    pcre2_match_data *m_data = nullptr;
    pcre2_match_context *m_context = nullptr;
    pcre2_jit_stack *m_stack = nullptr;
    std::vector<Piece> m_pieces;
    std::size_t m_captured = 0;
    std::string_view m_matched;
    std::string m_expanded;
    std::string m_subject;
    const char *m_for = nullptr;
    std::size_t m_forSize = 0;
    std::size_t m_beforeSize = 0;
};

} // namespace

std::optional<PatternError> patternError(const ExchangeTexts &texts)
{
    if (!texts.options.regex)
        return std::nullopt;
    const Compiled c = compile(texts.find, texts.options.matchCase);
    // Only the compile error carries an offset; the later errors give 0.
    if (!c.code)
        return PatternError{errorText(c.error), charactersBefore(texts.find, c.offset)};
    std::uint32_t lookBehind = 0;
    pcre2_pattern_info(c.code, PCRE2_INFO_MAXLOOKBEHIND, &lookBehind);
    std::optional<PatternError> error;
    if (lookBehind > kMostLookBehind)
        error = PatternError{"a look-behind may look back at most " +
                                 std::to_string(kMostLookBehind) + " characters",
                             0};
    // Only the first unknown group name is reported, and only when the look-behind check passed.
    for (const Piece &p : parseReplacement(texts.replace)) {
        if (!error && !p.name.empty() &&
            pcre2_substring_number_from_name(c.code, reinterpret_cast<PCRE2_SPTR>(p.name.c_str())) <
                0)
            error = PatternError{"the replacement names group \"" + p.name +
                                     "\", which the pattern does not have",
                                 0};
    }
    pcre2_code_free(c.code);
    return error;
}

std::string patternForFile(std::string_view pattern, LineBreak lineBreak)
{
    // The CRLF form is grouped so a following quantifier covers both bytes: "\n+" becomes
    // "(?:\r\n)+".
    const std::string_view breakPattern = lineBreak == LineBreak::CrLf ? "(?:\\r\\n)"
                                          : lineBreak == LineBreak::Lf ? "\\n"
                                                                       : "\\r";
    std::string out;
    bool inClass = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Escapes are copied as pairs, so an escaped backslash followed by 'n' is not taken for
        // \n.
        if (c == '\\' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 'n' && !inClass)
                out += breakPattern;
            else
                out.append(pattern.substr(i, 2));
            ++i;
            continue;
        }
        if (c == '\n' && !inClass) {
            out += breakPattern;
            continue;
        }
        if (c == '[' && !inClass) {
            inClass = true;
            out += c;
            // A ']' first in the brackets (after '^') is one of its characters.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                out += pattern[++i];
            // "[]a]" and "[^]a]" keep the class open past that first ']'.
            if (i + 1 < pattern.size() && pattern[i + 1] == ']')
                out += pattern[++i];
            continue;
        }
        if (c == ']')
            inClass = false;
        out += c;
    }
    return out;
}

bool patternMarksLineBreaks(std::string_view pattern)
{
    // A plain substring search: any backslash-n counts, inside brackets too.
    return pattern.find('\n') != std::string_view::npos ||
           pattern.find("\\n") != std::string_view::npos;
}

// A pattern that fails to compile yields a matcher that finds nothing; patternError reports why.
std::unique_ptr<TextMatcher> makeRegexMatcher(const std::string &pattern,
                                              const std::string &replace, bool matchCase)
{
    return std::make_unique<RegexMatcher>(pattern, replace, matchCase);
}

} // namespace qvext
