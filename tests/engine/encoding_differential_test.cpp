// Files in UTF-16 and in 8-bit encodings, of every size the engine treats differently, against
// a plain reference that decodes the file, replaces in the decoded text and encodes it again
// (iconv for the 8-bit sets, a hand loop for UTF-16), and undo putting each one back.
#include "engine_support.h"
#include "file_encoding.h"
#include "preview.h"
#include "sizes.h"

#include <gtest/gtest.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

using test::KiB;
using test::MiB;

// Plain replacement, left to right, in units of unit bytes (the reference works on the
// encoded text, found only where a whole unit begins).
std::string replaceUnits(const std::string &text, const std::string &find,
                         const std::string &replace, std::size_t unit)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (at + find.size() <= text.size() && text.compare(at, find.size(), find) == 0) {
            out += replace;
            at += find.size();
        } else {
            const std::size_t n = std::min(unit, text.size() - at);
            out.append(text, at, n);
            at += n;
        }
    }
    return out;
}

std::string utf8LinesToCrLf(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

struct EncodedCase {
    const char *name;
    const char *charset; // as iconv knows it
    std::string mark;    // the byte-order mark the file starts with
    std::size_t unit;
    const char *legacyName; // for the run; empty: the default
    std::vector<std::string> alphabet;
    std::string find;
    std::string replace;
};

class EncodingDifferential : public ::testing::TestWithParam<EncodedCase> {};

void PrintTo(const EncodedCase &c, std::ostream *out)
{
    *out << c.name;
}

std::string makeUtf8(std::mt19937_64 &random, std::size_t size, bool dense, const EncodedCase &c)
{
    std::string text;
    while (text.size() < size) {
        if (dense)
            text += random() % 5 == 0 ? c.find : c.alphabet[random() % c.alphabet.size()];
        else
            text += random() % 300 == 0 ? c.find : c.alphabet[random() % 3];
    }
    return text;
}

TEST_P(EncodingDifferential, EverySizeMatchesTheReferenceAndUndoRestoresIt)
{
    const EncodedCase &c = GetParam();
    std::mt19937_64 random(std::hash<std::string>()(c.name));
    TempDir dir;
    const auto whole = static_cast<std::size_t>(kWholeFile);
    // Sizes of the decoded text; the encoded file is up to twice as large.
    const std::size_t sizes[] = {0,         1,     5,         100,         4096,       65536,
                                 whole / 2, whole, whole + 7, kReadWindow, 5 * MiB + 3};
    ExchangeTexts texts(c.find, c.replace);
    texts.legacyEncoding = c.legacyName;
    const std::string find = test::convert(utf8LinesToCrLf(c.find), "UTF-8", c.charset);
    const std::string replace = test::convert(utf8LinesToCrLf(c.replace), "UTF-8", c.charset);
    std::vector<std::string> paths;
    std::vector<std::string> before;
    std::vector<std::string> expected;
    int turn = 0;
    for (const std::size_t size : sizes) {
        for (const bool dense : {true, false}) {
            const std::string body = test::convert(
                utf8LinesToCrLf(makeUtf8(random, size, dense, c)), "UTF-8", c.charset);
            const std::string text = c.mark + body;
            const std::string path = dir.write(std::to_string(turn++) + ".txt", text);
            paths.push_back(path);
            before.push_back(text);
            expected.push_back(c.mark + replaceUnits(body, find, replace, c.unit));
            if (size <= 65536) {
                ASSERT_TRUE(previewText(text, texts).text == expected.back())
                    << path << ": the preview differs from the reference";
            }
        }
    }
    test::RunHarness harness;
    const RunOutcome outcome = harness.run(paths, texts);
    EXPECT_TRUE(outcome.failures.empty());
    for (std::size_t i = 0; i < paths.size(); ++i)
        ASSERT_TRUE(readBytes(paths[i]) == expected[i])
            << paths[i] << " differs from the reference";
    const UndoOutcome undone = harness.undo();
    EXPECT_TRUE(undone.failures.empty());
    for (std::size_t i = 0; i < paths.size(); ++i)
        ASSERT_TRUE(readBytes(paths[i]) == before[i]) << paths[i] << " was not put back";
}

const std::vector<std::string> kLatin = {"a", "b", " ", "\n", "é", "ü", "€", "x", "caf"};
const std::vector<std::string> kWide = {"a", "b",  " ", "\n",     "é",      "日",
                                        "😀", "ä€", "z", "\u0100", "\u0a0d", "\u0d0a"};

INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodingDifferential,
    ::testing::Values(
        EncodedCase{"Windows1252", "WINDOWS-1252", "", 1, "", kLatin, "café", "thé ’n’ €"},
        EncodedCase{"Windows1252Shrinking", "WINDOWS-1252", "", 1, "", kLatin, "é\nü", "e"},
        EncodedCase{"Latin9ByName", "ISO-8859-15", "", 1, "ISO-8859-15", kLatin, "€uro", "Œ"},
        EncodedCase{"Utf16LittleEndian", "UTF-16LE", "\xFF\xFE", 2, "", kWide, "日本", "😀\nb"},
        EncodedCase{"Utf16BigEndian", "UTF-16BE", "\xFE\xFF", 2, "", kWide, "😀", "é"},
        EncodedCase{"Utf16AsciiTexts", "UTF-16LE", "\xFF\xFE", 2, "", kWide, "ab", "ba\n"},
        EncodedCase{"Utf8WithMark", "UTF-8", "\xEF\xBB\xBF", 1, "", kWide, "日本", "x"}),
    [](const auto &tested) { return std::string(tested.param.name); });

// A search text that begins with U+FEFF, whose bytes are those of the byte-order mark: found
// past the mark, small files and large alike, and the mark itself left where it is.
TEST(FileEncodings, ATextStartingLikeTheMarkIsFoundPastIt)
{
    const struct {
        const char *charset;
        std::string mark;
    } encodings[] = {{"UTF-16LE", "\xFF\xFE"}, {"UTF-16BE", "\xFE\xFF"}, {"UTF-8", "\xEF\xBB\xBF"}};
    TempDir dir;
    const ExchangeTexts texts("\uFEFFx", "Y");
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (const auto &e : encodings) {
        for (const std::size_t filler : {std::size_t{3}, 3 * MiB / 2}) {
            const std::string body = "ab" + std::string(filler, 'z') + "\uFEFFx\uFEFF\uFEFFxz";
            const std::string after = "ab" + std::string(filler, 'z') + "Y\uFEFFYz";
            paths.push_back(dir.write(std::to_string(paths.size()) + ".txt",
                                      e.mark + test::convert(body, "UTF-8", e.charset)));
            expected.push_back(e.mark + test::convert(after, "UTF-8", e.charset));
            EXPECT_TRUE(previewText(test::readBytes(paths.back()), texts).text == expected.back());
        }
    }
    test::RunHarness harness;
    const RunOutcome outcome = harness.run(paths, texts);
    EXPECT_TRUE(outcome.failures.empty());
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(readBytes(paths[i]) == expected[i]) << paths[i];
}

// The 8-bit sets iconv names: each byte what the set says, letters that some sets hold back
// for a combining mark included; names of no 8-bit set refused.
TEST(FileEncodings, EightBitSetsByIconvsNames)
{
    const struct {
        const char *name;
        unsigned char byte;
        char32_t code; // 0: the set is refused
    } cases[] = {
        {"CP1255", 0xF9, 0x05E9}, // shin
        {"CP1258", 'a', 'a'},
        {"CP1258", 0xC3, 0x0102},
        {"ISO-8859-15", 0xA4, 0x20AC},
        {"KOI8-R", 0xC1, 0x0430},
        {"ISO-8859-3", 0xA5, 0xDCA5}, // a byte the set leaves out
        {"UTF-8", 0, 0},
        {"UTF-16", 0, 0},
        {"SHIFT_JIS", 0, 0},
        {"EBCDIC-US", 0, 0},
        {"", 0, 0},
        {"NO-SUCH-SET", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const std::shared_ptr<const LegacyCharset> set = LegacyCharset::named(c.name, why);
        if (c.code == 0) {
            EXPECT_EQ(set, nullptr);
            EXPECT_FALSE(why.empty());
            continue;
        }
        ASSERT_NE(set, nullptr) << why;
        EXPECT_EQ(set->decode(c.byte), c.code);
        if (c.byte >= 0x80 && (c.code < 0xD800 || c.code > 0xDFFF)) {
            EXPECT_EQ(set->encode(c.code), c.byte);
        }
    }
}

} // namespace
} // namespace qvext
