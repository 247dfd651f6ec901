/*
 * Fits the exchange texts to one file's line break and encoding, and runs the windowed
 * scan-and-replace pass. For a file whose encoding decodes, scanDecoded turns each window into
 * UTF-8, and scanText searches it. EncodingOutput then maps every piece back to the file's own
 * bytes and encodes the replacements, so the output never leaves the file's encoding. scanText
 * settles only text that can no longer begin an occurrence. m_before, m_emptyAtStart, m_ordinal
 * and m_atFileStart carry the pass from one call to the next.
 */
#include "pass.h"

#include "regex_matcher.h"

#include <algorithm>

namespace qvext {

bool marksLineBreaks(const ExchangeTexts &texts)
{
    if (texts.options.regex && patternMarksLineBreaks(texts.find))
        return true;
    return texts.find.find('\n') != std::string::npos ||
           texts.replace.find('\n') != std::string::npos;
}

FileTexts fileTexts(const ExchangeTexts &texts, LineBreak lineBreak, FileEncoding encoding)
{
    std::string find = texts.options.regex ? patternForFile(texts.find, lineBreak)
                                           : withLineBreaks(texts.find, lineBreak);
    FileTexts written(std::move(find), withLineBreaks(texts.replace, lineBreak), texts.options);
    written.lineBreak = lineBreak;
    std::string encoded;
    // The encoded text is thrown away; the call only learns whether the replacement can be written
    // in this encoding.
    written.unencodable = !encodeText(encoding, written.replace, encoded);
    written.encoding = std::move(encoding);
    return written;
}

bool meetsLegacyFiles(const ExchangeTexts &texts)
{
    // Texts that are no UTF-8 themselves (bytes from a file) are meant byte for byte.
    const auto utf8 = [](const std::string &t) { return validUtf8Prefix(t) == t.size(); };
    // ASCII-only texts match the same bytes in any 8-bit file, so only non-ASCII UTF-8 texts call
    // for decoding.
    return (!isAscii(texts.find) || !isAscii(texts.replace)) && utf8(texts.find) &&
           utf8(texts.replace);
}

FileEncoding legacyEncoding(const ExchangeTexts &texts)
{
    FileEncoding encoding;
    encoding.kind = FileEncoding::Legacy;
    std::string why;
    if (!texts.legacyEncoding.empty())
        encoding.charset = LegacyCharset::named(texts.legacyEncoding, why);
    // Used when no encoding is named or the name is not recognised.
    if (!encoding.charset)
        encoding.charset = LegacyCharset::windows1252();
    return encoding;
}

LineBreak lineBreakIn(const FileEncoding &encoding, std::string_view text)
{
    // A byte-order mark is skipped only when it marks this very encoding.
    text.remove_prefix(markedEncoding(text) == encoding.kind ? encoding.markLength() : 0);
    if (!encoding.decodes())
        return firstLineBreak(text);
    FirstLineBreak first;
    std::string piece;
    constexpr std::size_t kPiece = 64 << 10;
    // Decodes 64 KiB at a time until a line break is found; a piece that uses no bytes ends the
    // loop, which could otherwise spin.
    for (std::size_t at = 0; at < text.size() && !first.found();) {
        piece.clear();
        const std::size_t n = std::min(kPiece, text.size() - at);
        const std::size_t used = decodeSome(encoding, text.substr(at, n), true, piece);
        first.look(piece);
        if (used == 0)
            break;
        at += used;
    }
    return first.lineBreak();
}

FileTexts textsForText(const ExchangeTexts &texts, std::string_view text)
{
    FileEncoding encoding =
        encodingOf(texts, text, [text] { return validUtf8Prefix(text) == text.size(); });
    // Texts with no line-break markers read the same under any break, so CrLf is taken without
    // looking.
    const LineBreak lineBreak =
        marksLineBreaks(texts) ? lineBreakIn(encoding, text) : LineBreak::CrLf;
    return fileTexts(texts, lineBreak, std::move(encoding));
}

ReplacingScanner::ReplacingScanner(FileTexts texts, const OccurrenceChoice *choice)
    : m_texts(std::move(texts))
    , m_matcher(makeMatcher(m_texts.find, m_texts.replace, m_texts.options))
    , m_choice(choice)
{
    // Encoded once here; EncodingOutput hands it back whenever the literal replacement comes
    // through.
    if (m_texts.encoding.decodes())
        (void)encodeText(m_texts.encoding, m_texts.replace, m_encodedReplace);
}

std::size_t ReplacingScanner::holdBack() const
{
    const std::size_t held = m_matcher->holdBack();
    // A byte of UTF-8 takes at most two of UTF-16, a pair four; a byte of any other file gives
    // at least one byte of UTF-8.
    return m_texts.encoding.unitSize() == 2 ? 2 * held + 4 : held;
}

Hit ReplacingScanner::firstIn(std::string_view buffer, std::size_t from, bool atEnd, bool fileStart)
{
    const FileEncoding &encoding = m_texts.encoding;
    // Text that needs no decoding is searched in its raw bytes.
    if (!encoding.decodes())
        return m_matcher->find(buffer, from, atEnd, {});
    const std::size_t mark =
        fileStart && markedEncoding(buffer) == encoding.kind ? encoding.markLength() : 0;
    m_decoded.clear();
    const std::string_view raw = buffer.substr(mark);
    (void)decodeSome(encoding, raw, atEnd, m_decoded);
    RawPlaces places(encoding, m_decoded);
    // from is a raw offset and is moved into decoded offsets; the max keeps it from pointing
    // inside the mark.
    const std::size_t start = places.decodedAt(std::max(from, mark) - mark);
    Hit hit = m_matcher->find(m_decoded, start, atEnd, {});
    if (hit.kind == Hit::None)
        return hit;
    // Both ends of the hit are mapped back, so a decoded hit of 2 characters in UTF-16 becomes 4
    // raw bytes, shifted past the mark.
    const std::size_t rawStart = places.rawAt(hit.start);
    hit.length = places.rawAt(hit.start + hit.length) - rawStart;
    hit.start = mark + rawStart;
    return hit;
}

namespace {

// Passes the pass's output on in the file's own bytes: the unchanged text and what was found
// as they stand in the file, the replacements encoded.
class EncodingOutput final : public PassOutput {
public:
    EncodingOutput(PassOutput &to, const FileEncoding &encoding, std::string_view raw,
                   std::string_view decoded, const std::string &literal,
                   const std::string &encodedLiteral)
        : m_to(to)
        , m_encoding(encoding)
        , m_raw(raw)
        , m_decoded(decoded)
        , m_places(encoding, decoded)
        , m_literal(literal)
        , m_encodedLiteral(encodedLiteral)
    {
    }
    void text(std::string_view bytes) override { m_to.text(rawOf(bytes)); }
    void replacement(std::string_view bytes) override { m_to.replacement(encoded(bytes)); }
    void keptOccurrence(std::string_view found) override { m_to.keptOccurrence(rawOf(found)); }
    void replaced(std::string_view found, std::string_view bytes) override
    {
        const std::string_view raw = rawOf(found);
        m_to.replaced(raw, encoded(bytes));
    }
    std::size_t rawAt(std::size_t decoded) { return m_places.rawAt(decoded); }

private:
    // The pieces come in order and one after the other, each a part of the decoded text.
    std::string_view rawOf(std::string_view piece)
    {
        // Each piece is a view into m_decoded, so its end offset comes from pointer arithmetic.
        // Its raw bytes run from where the last piece ended to that end mapped back, which is why
        // pieces must arrive in order.
        const auto end = static_cast<std::size_t>(piece.data() - m_decoded.data()) + piece.size();
        const std::size_t rawEnd = m_places.rawAt(end);
        const std::string_view raw = m_raw.substr(m_rawDone, rawEnd - m_rawDone);
        m_rawDone = rawEnd;
        return raw;
    }
    std::string_view encoded(std::string_view bytes)
    {
        // Pointer identity picks out the literal replacement text for its pre-encoded form; other
        // text, such as captured groups, is encoded here.
        if (bytes.data() == m_literal.data() && bytes.size() == m_literal.size())
            return m_encodedLiteral;
        m_scratch.clear();
        // What a pattern's groups captured came from the file, so it always goes back.
        if (!encodeText(m_encoding, bytes, m_scratch))
            throw PatternTooCostly();
        return m_scratch;
    }

    PassOutput &m_to;
    const FileEncoding &m_encoding;
    std::string_view m_raw;
    std::string_view m_decoded;
    RawPlaces m_places;
    const std::string &m_literal;
    const std::string &m_encodedLiteral;
    std::size_t m_rawDone = 0;
    std::string m_scratch;
};

// The start of the character that holds text[at], or at when it is past the end.
std::size_t charStart(std::string_view text, std::size_t at, std::size_t least)
{
    // Steps back over UTF-8 continuation bytes (10xxxxxx) but never below least: in "é" = C3 A9,
    // at on A9 returns the index of C3.
    while (at > least && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

} // namespace

std::size_t ReplacingScanner::scan(std::string_view buffer, bool atEnd, PassOutput &out)
{
    if (m_texts.encoding.decodes())
        return scanDecoded(buffer, atEnd, out);
    return scanText(buffer, atEnd, out, false);
}

// The file's bytes are decoded and searched as UTF-8; what is settled of the decoded text is
// settled of the file's bytes it came from. A character the buffer's end cuts off waits.
std::size_t ReplacingScanner::scanDecoded(std::string_view buffer, bool atEnd, PassOutput &out)
{
    const FileEncoding &encoding = m_texts.encoding;
    std::size_t mark = 0;
    // The mark is judged once, as soon as the buffer is long enough to hold it or no more text
    // follows.
    if (m_atFileStart && (buffer.size() >= encoding.markLength() || atEnd)) {
        m_atFileStart = false;
        if (markedEncoding(buffer) == encoding.kind)
            mark = encoding.markLength();
        if (mark)
            out.text(buffer.substr(0, mark)); // kept once, where it was
    }
    const std::string_view raw = buffer.substr(mark);
    m_decoded.clear();
    // used may fall short of raw.size() when the window's end cuts a character.
    const std::size_t used = decodeSome(encoding, raw, atEnd, m_decoded);
    EncodingOutput encoded(out, encoding, raw, m_decoded, m_texts.replace, m_encodedReplace);
    // wholeChars keeps settled off the middle of a decoded character, which could not be mapped
    // back to raw bytes.
    const std::size_t settled = scanText(m_decoded, atEnd, encoded, true);
    if (atEnd) {
        if (used < raw.size())
            out.text(raw.substr(used)); // a lone last byte of UTF-16
        return buffer.size();
    }
    // The settled decoded offset is mapped to raw bytes, plus the mark already passed on.
    return mark + encoded.rawAt(settled);
}

std::size_t ReplacingScanner::scanText(std::string_view buffer, bool atEnd, PassOutput &out,
                                       bool wholeChars)
{
    std::size_t pos = 0;
    std::size_t settled = buffer.size();
    // Tells the matcher that an empty match ended at pos, carried over from the previous call.
    bool afterEmpty = m_emptyAtStart;
    for (;;) {
        const Hit hit = m_matcher->find(buffer, pos, atEnd, m_before, afterEmpty);
        if (hit.kind == Hit::Pending) {
            // A pending hit settles nothing from its start on; those bytes come back at the front
            // of the next buffer.
            settled = hit.start;
            break;
        }
        if (hit.kind == Hit::None) {
            // An occurrence that begins in the last bytes may go on in the next window.
            const std::size_t held = m_matcher->holdBack();
            if (!atEnd)
                settled = buffer.size() - std::min(buffer.size() - pos, held);
            if (wholeChars)
                settled = charStart(buffer, settled, pos);
            break;
        }
        if (hit.start != pos)
            out.text(buffer.substr(pos, hit.start - pos));
        const std::string_view found = buffer.substr(hit.start, hit.length);
        // Every occurrence takes an ordinal, chosen or not, so the choice's numbering matches the
        // file's order.
        if (makes(m_ordinal++)) {
            out.replaced(found, m_matcher->replacement(m_texts.replace));
            ++m_replacements;
        } else {
            out.keptOccurrence(found);
        }
        pos = hit.start + hit.length;
        afterEmpty = hit.length == 0;
    }
    if (settled > pos)
        out.text(buffer.substr(pos, settled - pos));
    // Settled never falls before the end of the last occurrence handled.
    settled = std::max(settled, pos);
    // Only an empty match that ended exactly at the settled boundary is carried into the next
    // call.
    m_emptyAtStart = afterEmpty && settled == pos;
    noteSettled(buffer.substr(0, settled));
    return settled;
}

void ReplacingScanner::noteSettled(std::string_view settled)
{
    // Keeps the last kMatchContext settled bytes for look-behind; a shorter settled stretch is
    // added to the old context, which is then trimmed from the front.
    if (settled.size() >= kMatchContext) {
        m_before.assign(settled.substr(settled.size() - kMatchContext));
        return;
    }
    m_before.append(settled);
    if (m_before.size() > kMatchContext)
        m_before.erase(0, m_before.size() - kMatchContext);
}

} // namespace qvext
