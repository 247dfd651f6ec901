// A long randomized run of the pass and the save, against the plain reference: random files
// (sizes skewed small but crossing the read windows and the whole-file limit), random search
// and replacement texts (long ones, line breaks, odd bytes), files written in place or
// replaced by a new file, with and without undo; with search options, files in UTF-16, in UTF-8
// after a byte-order mark and in Windows-1252 too. Runs for QVEXT_FUZZ_SECONDS (default 15).
#include "engine_support.h"
#include "file_encoding.h"
#include "sizes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace qvext {
namespace {

using test::readBytes;
using test::TempDir;

std::size_t randomSize(std::mt19937_64 &random)
{
    switch (random() % 10) {
    case 0:
        return random() % 4;
    case 1:
        return kWholeFile - 8 + random() % 16; // around the whole-file limit
    case 2:
        return kReadWindow - 8 + random() % 16; // around a read window
    case 3:
        return random() % (10 << 20);
    default:
        return random() % 70000;
    }
}

std::string randomPiece(std::mt19937_64 &random, std::string_view alphabet, bool longOne)
{
    const std::size_t size = longOne ? 1 + random() % 3000 : 1 + random() % 6;
    return test::randomText(random, size, alphabet);
}

// Characters whose case folding or word class the search options must get right.
const std::vector<std::string> kCharacters = {
    "a",        "A",        "k",        "K",        "\u212a", "s",    "\u017f",       "S",
    " ",        "_",        "\xc3\xa9", "\xc3\x89", "\n",     "\r\n", "\xe6\x97\xa5", "7",
    "\xcf\x83", "\xce\xa3", "\xcf\x82"};

// Those that Windows-1252 can write, for files in it.
const std::vector<std::string> kLatinCharacters = {"a", "A", "k", "K",  " ",    "_",
                                                   "é", "É", "7", "\n", "\r\n", "\xe2\x82\xac"};

// The encoding a round's files are written in; its texts are UTF-8 all the same.
struct Encoding {
    const char *charset; // iconv's name; none: UTF-8 without a mark
    std::string mark;
};
const Encoding kEncodings[] = {{nullptr, ""},
                               {"UTF-16LE", "\xFF\xFE"},
                               {"UTF-16BE", "\xFE\xFF"},
                               {"UTF-8", "\xEF\xBB\xBF"},
                               {"WINDOWS-1252", ""}};

bool latinOnly(const Encoding &encoding)
{
    return encoding.charset && std::string_view(encoding.charset) == "WINDOWS-1252";
}

std::string inEncoding(const std::string &text, const Encoding &encoding)
{
    if (!encoding.charset)
        return text;
    return encoding.mark + test::convert(text, "UTF-8", encoding.charset);
}

std::string randomCharacters(std::mt19937_64 &random, std::size_t size, bool latin = false)
{
    const std::vector<std::string> &from = latin ? kLatinCharacters : kCharacters;
    std::string text;
    while (text.size() < size)
        text += from[random() % from.size()];
    return text;
}

// A round with search options: valid UTF-8 texts, a one-line search text.
void optionsRound(std::mt19937_64 &random, ExchangeTexts &texts, std::vector<std::size_t> &sizes,
                  bool latin)
{
    texts.options = {random() % 2 == 0, random() % 2 == 0, false};
    if (texts.options.exact() && !latin)
        texts.options.matchCase = false;
    do
        texts.find = randomCharacters(random, 1 + random() % 5, latin);
    while (texts.find.find('\n') != std::string::npos);
    do // a line break in it would stand for the file's own
        texts.replace = randomCharacters(random, random() % 4, latin);
    while (texts.replace.find('\n') != std::string::npos);
    // Only texts beyond ASCII read a file in its 8-bit set; with ASCII ones its bytes beyond
    // ASCII are no letters, which the reference, working on the decoded text, cannot follow.
    if (latin && isAscii(texts.find) && isAscii(texts.replace))
        texts.replace += "é";
    for (std::size_t &size : sizes)
        size = std::min<std::size_t>(size, 3 << 20);
    // Patterns that read bytes as Perl does, so it is the reference: no classes or dots that
    // a character beyond ASCII would be one thing to and several to Perl.
    const ExchangeTexts patterns[] = {
        {"(a|s)+", "<$1>"}, {"k?(_| )", "$1$1"}, {"(?<=a)s+", ""}, {"S\\nA", "${0}$$"}};
    if (random() % 2 == 0) {
        const ExchangeTexts &p = patterns[random() % std::size(patterns)];
        texts = {p.find, p.replace, {true, false, true}};
    }
}

// One round: a few random files, a run over them, and undo.
void fuzzRound(std::uint64_t seed)
{
    const std::string alphabets[] = {"ab", "ab\n", "ab\r\n", std::string("a\0\xff\r", 4),
                                     "abcdefgh \n"};
    std::mt19937_64 random(seed);
    const std::string &alphabet = alphabets[random() % 5];
    // A long search or replacement text goes with small files only: the reference search
    // is quadratic, and a long replacement of a dense short text would fill the disk.
    const bool longFind = random() % 8 == 0;
    const bool longReplace = random() % 8 == 0;
    ExchangeTexts texts{randomPiece(random, alphabet, longFind),
                        randomPiece(random, alphabet, longReplace)};
    if (random() % 4 == 0)
        texts.replace.clear();
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> before;
    const std::size_t files = 1 + random() % 6;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < files; ++i)
        sizes.push_back(longFind || longReplace ? random() % 200000 : randomSize(random));
    const bool options = random() % 3 == 0;
    // Half the rounds with options write their files in another encoding.
    const Encoding &encoding =
        kEncodings[options && random() % 2 == 0 ? 1 + random() % (std::size(kEncodings) - 1) : 0];
    const bool latin = latinOnly(encoding);
    if (options)
        optionsRound(random, texts, sizes, latin);
    for (std::size_t i = 0; i < files; ++i) {
        std::string text = options ? randomCharacters(random, sizes[i], latin)
                                   : test::randomText(random, sizes[i], alphabet);
        // Plant a few occurrences, so sparse texts have some.
        for (int k = 0; k < 3 && !options && text.size() > texts.find.size() * 2; ++k)
            text.replace(random() % (text.size() - texts.find.size()), texts.find.size(),
                         texts.find);
        paths.push_back(dir.write(test::numberedName(i), inEncoding(text, encoding)));
        if (random() % 4 == 0)
            ::link(paths.back().c_str(), (paths.back() + ".second").c_str());
        before.push_back(text);
    }
    const bool keepUndo = random() % 5 != 0;
    // Expected: each listed file in turn, as the run leaves it for the next listing.
    std::map<std::string, std::string> now;
    for (std::size_t i = 0; i < files; ++i)
        now[paths[i]] = before[i];
    // One listed twice, unless a long replacement would grow it a thousandfold twice over.
    if (random() % 3 == 0 && !longReplace)
        paths.push_back(paths[random() % files]);
    TempDir perlFiles;
    for (const std::string &p : paths) {
        if (texts.options.regex) // \n is each file's own line break, as Perl sees it
            now[p] = test::perlReplace(perlFiles.write("t", now[p]),
                                       texts.find == "S\\nA" &&
                                               firstLineBreak(now[p]) == LineBreak::CrLf &&
                                               now[p].find('\n') != std::string::npos
                                           ? std::string("S\\r\\nA")
                                           : texts.find,
                                       texts.replace);
        else
            now[p] = options ? test::referenceWithOptions(now[p], texts)
                             : test::referenceReplace(now[p], texts);
    }
    test::RunHarness harness;
    const RunOutcome outcome = options ? harness.run(paths, texts)
                                       : harness.run(paths, texts.find, texts.replace, keepUndo);
    ASSERT_TRUE(outcome.failures.empty());
    for (const auto &[path, text] : now)
        ASSERT_TRUE(readBytes(path) == inEncoding(text, encoding))
            << path << (encoding.charset ? std::string(" in ") + encoding.charset : "");
    ASSERT_TRUE(test::temporariesIn(dir.path()).empty());
    if (!keepUndo)
        return;
    if (std::getenv("QVEXT_FUZZ_SEED")) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            std::fprintf(stderr, "%s: %zu bytes, find %zu, replace %zu, undo %d\n",
                         paths[i].c_str(), readBytes(paths[i]).size(), texts.find.size(),
                         texts.replace.size(), keepUndo);
    }
    const UndoOutcome undone = harness.undo();
    for (const FileFailure &f : undone.failures)
        ADD_FAILURE() << "undo failed for " << f.path << ": cause " << static_cast<int>(f.cause)
                      << " errno " << f.error;
    ASSERT_TRUE(undone.failures.empty());
    for (std::size_t i = 0; i < files; ++i)
        ASSERT_TRUE(readBytes(paths[i]) == inEncoding(before[i], encoding)) << paths[i];
}

TEST(Fuzz, RunsAgreeWithTheReferenceAndUndoPutsEverythingBack)
{
    const char *limit = std::getenv("QVEXT_FUZZ_SECONDS");
    const auto seconds = std::chrono::seconds(limit ? std::atoi(limit) : 15);
    const auto end = std::chrono::steady_clock::now() + seconds;
    std::random_device device;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        const char *fixed = std::getenv("QVEXT_FUZZ_SEED"); // to replay a failure
        const std::uint64_t seed = fixed ? std::strtoull(fixed, nullptr, 10)
                                         : (static_cast<std::uint64_t>(device()) << 32) | device();
        SCOPED_TRACE("seed " + std::to_string(seed));
        try {
            fuzzRound(seed);
        } catch (const std::exception &e) {
            FAIL() << "seed " << seed << ": " << e.what();
        }
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace qvext
