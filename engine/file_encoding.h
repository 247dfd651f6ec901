#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qvext {

// A legacy 8-bit character set: what each byte stands for. A byte the set leaves undefined
// stands for U+DC00 + the byte (written as the three bytes a lone surrogate would take), so
// it matches no text typed and comes back as the same byte.
class LegacyCharset {
public:
    // The Windows-1252 set, the program's 8-bit heritage.
    static std::shared_ptr<const LegacyCharset> windows1252();
    // An 8-bit set that keeps ASCII, by its iconv name; none, with why in error, when iconv
    // does not know the name or the set is not such a one.
    static std::shared_ptr<const LegacyCharset> named(const std::string &name, std::string &error);

    const std::string &name() const { return m_name; }
    char32_t decode(unsigned char byte) const { return m_codes[byte]; }
    // The byte that stands for code, or -1.
    int encode(char32_t code) const;

private:
    explicit LegacyCharset(std::string name);
    void index();

    std::string m_name;
    std::array<char32_t, 256> m_codes{};
    std::array<std::pair<char32_t, unsigned char>, 128> m_upper{}; // sorted, for encode()
};

// How a file's text is written, so that the texts meet it in its own form. The engine works
// on UTF-8: a file in another encoding is searched through its decoded text, and only the
// replacements are encoded, so every byte around them stays exactly as it was.
struct FileEncoding {
    enum Kind {
        Bytes,   // taken byte for byte (UTF-8 without a mark, or only ASCII searched)
        Utf8Bom, // UTF-8 after a byte-order mark
        Utf16Le, // UTF-16 after the mark FF FE
        Utf16Be, // UTF-16 after the mark FE FF
        Legacy,  // not valid UTF-8: an 8-bit character set
    };
    Kind kind = Bytes;
    std::shared_ptr<const LegacyCharset> charset; // for Legacy

    bool decodes() const { return kind != Bytes; }
    // The bytes of its smallest unit, on which a piece of the file must start.
    std::size_t unitSize() const { return kind == Utf16Le || kind == Utf16Be ? 2 : 1; }
    std::size_t markLength() const;
    // The name people know it by: "UTF-16LE", "windows-1252", ...
    std::string name() const;
    bool operator==(const FileEncoding &other) const
    {
        return kind == other.kind && charset == other.charset;
    }
};

// The encoding a file's first bytes announce by a byte-order mark, or Bytes.
FileEncoding::Kind markedEncoding(std::string_view head);

// How many leading bytes of text are valid UTF-8. A character cut off by the end counts as
// valid, so a text can be checked piece by piece: the bytes after the valid prefix are either
// invalid (when fewer than 4 remain, maybe only cut off) or the next piece completes them.
std::size_t validUtf8Prefix(std::string_view text);

bool isAscii(std::string_view text);

// Appends the UTF-8 of raw's leading whole characters to out and returns how many bytes of
// raw they take. A character the end cuts off is left, unless atEnd: then a lone odd byte of
// UTF-16 stays left and everything else is taken.
std::size_t decodeSome(const FileEncoding &encoding, std::string_view raw, bool atEnd,
                       std::string &out);

// A whole file's text decoded, its byte-order mark left out.
std::string decodedText(const FileEncoding &encoding, std::string_view bytes);

// The UTF-8 text written in the encoding; false when a character cannot be written in it.
bool encodeText(const FileEncoding &encoding, std::string_view text, std::string &out);

// Maps places in a decoded piece of text to places in the bytes it was decoded from,
// walking forward only.
class RawPlaces {
public:
    RawPlaces(const FileEncoding &encoding, std::string_view decoded)
        : m_encoding(encoding)
        , m_decoded(decoded)
    {
    }
    // Where the character holding decoded[at] (or the end) starts in the raw bytes; at must
    // not go back before the place asked last.
    std::size_t rawAt(std::size_t at);
    // Where in the decoded text the character holding raw[at] starts.
    std::size_t decodedAt(std::size_t rawOffset);

private:
    const FileEncoding &m_encoding;
    std::string_view m_decoded;
    std::size_t m_decodedAt = 0;
    std::size_t m_rawAt = 0;
};

} // namespace qvext
