#include "file_encoding.h"

#include "unicode_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
#include <mutex>

namespace qvext {
namespace {

constexpr char32_t kEscapeBase = 0xDC00; // an undefined byte b stands for kEscapeBase + b

// Indexed by byte - 0x80 for bytes 0x80 to 0x9F only; windows1252() keeps bytes from 0xA0 up as
// their own codes.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0xDC81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xDC8D, 0x017D, 0xDC8F, 0xDC90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xDC9D, 0x017E, 0x0178};

// The length of the character a lead byte begins in decoded text, which is well formed.
std::size_t decodedLength(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

bool continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// One character of UTF-8 with surrogates allowed (decodeUtf8 refuses them), as the stand-ins
// of lone surrogates and undefined bytes are written; length 0 when it is not well formed.
struct Code {
    char32_t code = 0;
    std::size_t length = 0;
};

Code readCode(std::string_view text)
{
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80)
        return {b0, 1};
    // need is the number of continuation bytes. Leads 0xC0, 0xC1 and anything above 0xF4 are
    // refused.
    std::size_t need = b0 >= 0xC2 && b0 <= 0xDF   ? 1
                       : b0 >= 0xE0 && b0 <= 0xEF ? 2
                       : b0 >= 0xF0 && b0 <= 0xF4 ? 3
                                                  : 0;
    // A character cut off by the end gives length 0, just like a malformed one.
    if (need == 0 || text.size() <= need)
        return {};
    // The lead keeps 6 - need payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t code = b0 & (0x3F >> need);
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!continuation(b))
            return {};
        code = (code << 6) | (b & 0x3F);
    }
    // Overlong forms are refused: E0 80 80 decodes to 0, below the 0x800 a three-byte form needs.
    // Surrogates pass on purpose.
    const char32_t least = need == 1 ? 0x80 : need == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF)
        return {};
    return {code, need + 1};
}

unsigned unitAt(const FileEncoding &encoding, std::string_view raw, std::size_t at)
{
    const auto a = static_cast<unsigned char>(raw[at]);
    const auto b = static_cast<unsigned char>(raw[at + 1]);
    // Bytes 41 00 give 0x0041 little-endian; bytes 00 41 give 0x0041 big-endian.
    return encoding.kind == FileEncoding::Utf16Le ? a | (b << 8) : (a << 8) | b;
}

std::size_t decodeUtf16(const FileEncoding &encoding, std::string_view raw, bool atEnd,
                        std::string &out)
{
    std::size_t at = 0;
    while (at + 2 <= raw.size()) {
        const unsigned unit = unitAt(encoding, raw, at);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate in the last two bytes waits for the next piece. At the end it falls
            // through and is written alone.
            if (at + 4 > raw.size() && !atEnd)
                break; // its pair may be in the next piece
            if (at + 4 <= raw.size()) {
                const unsigned low = unitAt(encoding, raw, at + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    appendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
                    at += 4;
                    continue;
                }
            }
        }
        // A lone high or low surrogate goes to appendUtf8 as its own code.
        appendUtf8(unit, out);
        at += 2;
    }
    // An odd trailing byte is never consumed, so the caller carries it into the next piece.
    return at;
}

void putUnit(const FileEncoding &encoding, unsigned unit, std::string &out)
{
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    if (encoding.kind == FileEncoding::Utf16Le) {
        out.push_back(low);
        out.push_back(high);
    } else {
        out.push_back(high);
        out.push_back(low);
    }
}

bool encodeCode(const FileEncoding &encoding, char32_t code, std::string &out)
{
    if (encoding.kind == FileEncoding::Legacy) {
        // ASCII maps to itself in every set here: windows1252 is built that way, and named()
        // checks it.
        const int byte = code < 0x80 ? static_cast<int>(code) : encoding.charset->encode(code);
        if (byte < 0)
            return false;
        out.push_back(static_cast<char>(byte));
        return true;
    }
    if (code < 0x10000) {
        putUnit(encoding, code, out);
    } else {
        // 0x1F600 - 0x10000 = 0xF600, which splits into 0xD800 + 0x3D and 0xDC00 + 0x200.
        putUnit(encoding, 0xD800 + ((code - 0x10000) >> 10), out);
        putUnit(encoding, 0xDC00 + ((code - 0x10000) & 0x3FF), out);
    }
    return true;
}

} // namespace

LegacyCharset::LegacyCharset(std::string name)
    : m_name(std::move(name))
{
    // Upper bytes stay 0 until the factory fills them in, before calling index().
    for (char32_t b = 0; b < 0x80; ++b)
        m_codes[b] = b;
}

void LegacyCharset::index()
{
    // Each upper byte's code is paired with the byte and sorted by code, so encode can binary
    // search; it must run after m_codes is complete.
    for (unsigned b = 0x80; b < 0x100; ++b)
        m_upper[b - 0x80] = {m_codes[b], static_cast<unsigned char>(b)};
    std::sort(m_upper.begin(), m_upper.end());
}

int LegacyCharset::encode(char32_t code) const
{
    const auto it = std::lower_bound(m_upper.begin(), m_upper.end(),
                                     std::pair<char32_t, unsigned char>{code, 0});
    // The lower bound on (code, 0) lands on the first pair with that code; -1 when no upper byte
    // has it.
    return it != m_upper.end() && it->first == code ? it->second : -1;
}

std::shared_ptr<const LegacyCharset> LegacyCharset::windows1252()
{
    // Built once, on the first call; C++ makes that initialisation thread-safe.
    static const std::shared_ptr<const LegacyCharset> set = [] {
        auto s = std::shared_ptr<LegacyCharset>(new LegacyCharset("windows-1252"));
        for (unsigned b = 0x80; b < 0x100; ++b)
            s->m_codes[b] = b < 0xA0 ? kWindows1252High[b - 0x80] : b;
        s->index();
        return s;
    }();
    return set;
}

std::shared_ptr<const LegacyCharset> LegacyCharset::named(const std::string &name,
                                                          std::string &error)
{
    // The cache hands out the same shared set for the same name, so FileEncoding's pointer
    // comparison treats the two as equal.
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<const LegacyCharset>> known;
    const std::lock_guard lock(guard);
    if (name.empty()) {
        error = "no encoding is named";
        return nullptr;
    }
    if (const auto it = known.find(name); it != known.end())
        return it->second;
    // With UTF-32LE as the target, each byte that decodes to one code comes out as exactly four
    // bytes.
    const iconv_t cd = ::iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        error = "iconv knows no encoding named " + name;
        return nullptr;
    }
    auto set = std::shared_ptr<LegacyCharset>(new LegacyCharset(name));
    bool keepsAscii = true;
    for (unsigned b = 0; b < 0x100; ++b) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        unsigned char outBytes[16] = {};
        char *inPtr = &in;
        auto *outPtr = reinterpret_cast<char *>(outBytes);
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof outBytes;
        std::size_t done = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Some sets hold a letter back in case a combining mark follows: flushed, it comes.
        if (done != static_cast<std::size_t>(-1))
            done = ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        const bool one = done != static_cast<std::size_t>(-1) && sizeof outBytes - outLeft == 4;
        char32_t code = kEscapeBase + b;
        if (one)
            code = outBytes[0] | (outBytes[1] << 8) | (outBytes[2] << 16) |
                   (static_cast<char32_t>(outBytes[3]) << 24);
        // Bytes below 0x80 are only checked, never stored: the constructor already made them map
        // to themselves.
        if (b < 0x80 && code != b)
            keepsAscii = false;
        if (b >= 0x80)
            set->m_codes[b] = code;
    }
    ::iconv_close(cd);
    const bool anyAbove =
        std::any_of(set->m_codes.begin() + 0x80, set->m_codes.end(),
                    [](char32_t c) { return c < kEscapeBase || c > kEscapeBase + 0xFF; });
    if (!keepsAscii || !anyAbove) {
        error = name + " is not an 8-bit encoding that keeps ASCII";
        return nullptr;
    }
    set->index();
    // After sorting, equal neighbours mean two bytes share a code, so encoding could not tell
    // which byte to write.
    for (std::size_t i = 1; i < set->m_upper.size(); ++i) {
        if (set->m_upper[i].first == set->m_upper[i - 1].first) {
            error = name + " is not an 8-bit encoding that keeps ASCII";
            return nullptr;
        }
    }
    // Only accepted sets are cached; a refused name goes through iconv again on each call.
    known[name] = set;
    return set;
}

std::size_t FileEncoding::markLength() const
{
    switch (kind) {
    case Utf8Bom:
        return 3;
    case Utf16Le:
    case Utf16Be:
        return 2;
    default:
        return 0;
    }
}

std::string FileEncoding::name() const
{
    switch (kind) {
    case Bytes:
        return "UTF-8";
    case Utf8Bom:
        return "UTF-8 with a byte-order mark";
    case Utf16Le:
        return "UTF-16LE";
    case Utf16Be:
        return "UTF-16BE";
    case Legacy:
        // A Legacy encoding with no charset is named as windows-1252.
        return charset ? charset->name() : std::string("windows-1252");
    }
    return {};
}

FileEncoding::Kind markedEncoding(std::string_view head)
{
    // A head too short for a mark fails each comparison, since substr clamps to its length.
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        return FileEncoding::Utf8Bom;
    if (head.substr(0, 2) == "\xFF\xFE")
        return FileEncoding::Utf16Le;
    if (head.substr(0, 2) == "\xFE\xFF")
        return FileEncoding::Utf16Be;
    return FileEncoding::Bytes;
}

std::size_t validUtf8Prefix(std::string_view text)
{
    std::size_t at = 0;
    const std::size_t size = text.size();
    while (at < size) {
        // Eight ASCII bytes at a time: most text is mostly ASCII.
        while (at + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, 8);
            // A byte with its high bit set stops the fast path, and decoding goes on one character
            // at a time below.
            if (word & 0x8080808080808080ull)
                break;
            at += 8;
        }
        if (at >= size)
            break;
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Char c = decodeUtf8(text.substr(at));
        if (c.length == 0 || c.code >= kNotUnicode) {
            // Cut off by the end, or not valid at all: either way the valid part ends here.
            return at;
        }
        at += c.length;
    }
    return at;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t decodeSome(const FileEncoding &encoding, std::string_view raw, bool atEnd,
                       std::string &out)
{
    switch (encoding.kind) {
    case FileEncoding::Bytes:
    case FileEncoding::Utf8Bom:
        // UTF-8 bytes are copied whole, so a piece may end inside a character.
        out.append(raw);
        return raw.size();
    case FileEncoding::Utf16Le:
    case FileEncoding::Utf16Be:
        return decodeUtf16(encoding, raw, atEnd, out);
    case FileEncoding::Legacy:
        // Each byte yields one code of at least one UTF-8 byte.
        out.reserve(out.size() + raw.size());
        for (const char b : raw)
            appendUtf8(encoding.charset->decode(static_cast<unsigned char>(b)), out);
        return raw.size();
    }
    return 0;
}

std::string decodedText(const FileEncoding &encoding, std::string_view bytes)
{
    // The mark is stripped only when it announces encoding's own kind. For Bytes, markLength is 0;
    // Legacy never matches, since markedEncoding never returns it.
    if (markedEncoding(bytes) == encoding.kind)
        bytes.remove_prefix(encoding.markLength());
    std::string decoded;
    (void)decodeSome(encoding, bytes, true, decoded);
    return decoded;
}

bool encodeText(const FileEncoding &encoding, std::string_view text, std::string &out)
{
    // For the UTF-8 kinds the text is written unchanged, with no mark added.
    if (encoding.kind == FileEncoding::Bytes || encoding.kind == FileEncoding::Utf8Bom) {
        out.append(text);
        return true;
    }
    for (std::size_t at = 0; at < text.size();) {
        const Code c = readCode(text.substr(at));
        if (c.length == 0)
            return false;
        if (encoding.kind == FileEncoding::Legacy && c.code >= kEscapeBase + 0x80 &&
            c.code <= kEscapeBase + 0xFF) {
            // An undefined byte's stand-in, from a captured group: the byte itself.
            if (encoding.charset->decode(static_cast<unsigned char>(c.code - kEscapeBase)) !=
                c.code)
                return false;
            out.push_back(static_cast<char>(c.code - kEscapeBase));
        } else if (!encodeCode(encoding, c.code, out)) {
            return false;
        }
        at += c.length;
    }
    return true;
}

std::size_t RawPlaces::rawAt(std::size_t at)
{
    // Here decoded and raw offsets coincide, so no walk is needed.
    if (!m_encoding.decodes() || m_encoding.kind == FileEncoding::Utf8Bom)
        return at;
    while (m_decodedAt < at) {
        const auto lead = static_cast<unsigned char>(m_decoded[m_decodedAt]);
        const std::size_t length = decodedLength(lead);
        if (m_decodedAt + length > at)
            break; // at lies inside this character
        m_decodedAt += length;
        // Raw width of each character: 1 byte in a legacy set, 4 for a UTF-16 pair (a 4-byte UTF-8
        // character), else 2. For example, 'é' takes 2 raw bytes in UTF-16 but 1 in windows-1252.
        m_rawAt += m_encoding.kind == FileEncoding::Legacy ? 1 : length == 4 ? 4 : 2;
    }
    return m_rawAt;
}

std::size_t RawPlaces::decodedAt(std::size_t rawOffset)
{
    if (!m_encoding.decodes() || m_encoding.kind == FileEncoding::Utf8Bom)
        return rawOffset;
    // Shares m_decodedAt and m_rawAt with rawAt, and both only move forward, so mixed calls must
    // ask in increasing order.
    while (m_decodedAt < m_decoded.size()) {
        const auto lead = static_cast<unsigned char>(m_decoded[m_decodedAt]);
        const std::size_t length = decodedLength(lead);
        const std::size_t raw = m_encoding.kind == FileEncoding::Legacy ? 1 : length == 4 ? 4 : 2;
        // The walk stops at the character whose raw bytes hold rawOffset, so an offset inside a
        // pair maps to the pair's start.
        if (m_rawAt + raw > rawOffset)
            break;
        m_decodedAt += length;
        m_rawAt += raw;
    }
    return m_decodedAt;
}

} // namespace qvext
