// The streamed diff's line work, which reads sixteen and sixty-four bytes at a time, against
// plain byte-by-byte references: on random bytes of every length around those blocks, dense
// and sparse in line breaks, each looked at from every start, so breaks fall at each block's
// edges and at the very end.
#include "diff_lines.h"
#include "engine_support.h"

#include <gtest/gtest.h>

namespace qvext {
namespace {

std::vector<std::size_t> plainBreaks(std::string_view bytes)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n')
            at.push_back(i);
    return at;
}

std::string plainMarked(std::string_view bytes, char mark, bool &atLineStart)
{
    std::string out;
    for (const char c : bytes) {
        if (atLineStart)
            out += mark;
        out += c;
        atLineStart = c == '\n';
    }
    return out;
}

struct Density {
    const char *name;
    std::string alphabet;
};

void PrintTo(const Density &density, std::ostream *out)
{
    *out << density.name;
}

class DiffLines : public testing::TestWithParam<Density> {};

TEST_P(DiffLines, AgreeWithThePlainReference)
{
    std::mt19937_64 random(97);
    for (std::size_t size = 0; size <= 200; ++size) {
        // A copy of exactly the size, so a read past its end is one the sanitizers see.
        const std::string text = test::randomText(random, size, GetParam().alphabet);
        for (std::size_t from = 0; from <= std::min<std::size_t>(size, 70); ++from) {
            const std::string bytes = text.substr(from);
            std::vector<std::size_t> found;
            BreakFinder finder(bytes);
            for (std::size_t lf; (lf = finder.next()) != BreakFinder::npos;)
                found.push_back(lf);
            ASSERT_EQ(found, plainBreaks(bytes)) << size << " bytes from " << from;
            EXPECT_EQ(breaksIn(bytes), static_cast<std::int64_t>(found.size()));

            bool atStart = from % 2 == 0;
            bool plainAtStart = atStart;
            std::string out(markedRoom(bytes.size()), '?');
            out.resize(copyMarked(bytes, '+', atStart, out.data()));
            ASSERT_EQ(out, plainMarked(bytes, '+', plainAtStart)) << size << " bytes from " << from;
            EXPECT_EQ(atStart, plainAtStart);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Breaks, DiffLines,
                         testing::Values(Density{"Dense", std::string("\n\na\0", 4)},
                                         Density{"Sparse", "abcdefghijklmnopqrstuvwxyz\n"},
                                         Density{"None", "abc"}),
                         [](const testing::TestParamInfo<Density> &density) {
                             return density.param.name;
                         });

} // namespace
} // namespace qvext
