// Writing without filling holes, against a plain reference: random sparse files, written front
// to back in random pieces (aligned to blocks or not, zeros or not), hold exactly the bytes
// written, and a hole stays a hole wherever only whole blocks of zeros went into it.
#include "descriptor.h"
#include "engine_support.h"
#include "files.h"
#include "holes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::TempDir;

constexpr std::int64_t kBlock = 4096;

// SEEK_DATA from the block's start finds the next byte of data; the block is a hole when there is
// none (lseek fails) or it begins at or past the next block. Example: block 2 seeks from 8192,
// data found at 12288, so block 2 is a hole.
bool holeAt(int fd, std::int64_t block)
{
    const off_t data = ::lseek(fd, block * kBlock, SEEK_DATA);
    return data < 0 || data >= (block + 1) * kBlock;
}

std::string contentOf(int fd)
{
    struct stat info {};
    ::fstat(fd, &info);
    // Sized by the file's own length, so the comparison with expected also checks that the file is
    // neither longer nor shorter.
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    int error = 0;
    EXPECT_TRUE(readAt(fd, bytes.data(), bytes.size(), 0, error));
    return bytes;
}

// Random bytes, with runs of zeros as long as several blocks.
std::string piece(std::mt19937_64 &random, std::size_t size)
{
    // The alphabet has no zero byte, so every zero in a piece comes from the runs below.
    std::string bytes = test::randomText(random, size, "ab\n");
    for (std::size_t at = 0; at < size;) {
        // Each run is up to 3 blocks less one byte and is zeroed half the time. The cursor then
        // skips one byte past it, so that byte keeps its drawn, nonzero value.
        const std::size_t run = random() % (3 * kBlock);
        if (random() % 2 == 0)
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), std::min(run, size - at),
                        '\0');
        at += run + 1;
    }
    return bytes;
}

struct Layout {
    std::string bytes;
    std::vector<bool> hole; // per block, before the writes
};

// A file of blocks that are holes or data at random, ending in a partial block.
Layout makeSparse(int fd, std::mt19937_64 &random)
{
    const std::int64_t blocks = 8 + static_cast<std::int64_t>(random() % 120);
    // For example, 10 blocks and 100 extra bytes give 41060 bytes: 11 blocks, the last of them
    // partial.
    const std::int64_t size = blocks * kBlock + static_cast<std::int64_t>(random() % kBlock);
    Layout layout{std::string(static_cast<std::size_t>(size), '\0'), {}};
    // Extending by ftruncate allocates nothing, so every block starts as a hole where the file
    // system supports them.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    for (std::int64_t b = 0; b * kBlock < size; ++b) {
        const bool data = random() % 3 == 0;
        if (data) {
            // The last block may be shorter than kBlock.
            const std::int64_t length = std::min(kBlock, size - b * kBlock);
            const std::string bytes =
                test::randomText(random, static_cast<std::size_t>(length), "xy");
            EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), b * kBlock), length);
            layout.bytes.replace(static_cast<std::size_t>(b * kBlock), bytes.size(), bytes);
        }
        // An unwritten block counts as a hole only if SEEK_DATA agrees.
        layout.hole.push_back(!data && holeAt(fd, b));
    }
    return layout;
}

TEST(HoleKeeper, WritesExactlyAndKeepsHolesWhereOnlyZeroBlocksGo)
{
    std::mt19937_64 random(21);
    for (int round = 0; round < 60; ++round) {
        // Even rounds fill a new, empty file; odd rounds write over a sparse one.
        const bool newFile = round % 2 == 0;
        TempDir dir;
        const Descriptor fd(::open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0644));
        Layout layout = newFile ? Layout{} : makeSparse(fd.get(), random);
        if (!newFile &&
            std::none_of(layout.hole.begin(), layout.hole.end(), [](bool h) { return h; }))
            GTEST_SKIP() << "this file system keeps no holes";
        std::string &expected = layout.bytes;
        // Whether each block may still be a hole: only whole blocks of zeros went into it.
        std::vector<bool> mayStayHole = newFile ? std::vector<bool>() : layout.hole;
        HoleKeeper holes(fd.get(), newFile);
        // An existing file is written from a random offset below 3000 up to its own size, so its
        // first bytes keep their old content and it never grows.
        std::int64_t at = newFile ? 0 : static_cast<std::int64_t>(random() % 3000);
        const std::int64_t end = newFile ? 40 * kBlock + static_cast<std::int64_t>(random() % 9000)
                                         : static_cast<std::int64_t>(expected.size());
        while (at < end) {
            const bool aligned = random() % 2 == 0;
            std::int64_t size = 1 + static_cast<std::int64_t>(random() % (5 * kBlock));
            // Rounded up to whole blocks, e.g. 5000 becomes 8192; it lines up with block
            // boundaries only when at does too.
            if (aligned)
                size = (size + kBlock - 1) / kBlock * kBlock;
            size = std::min(size, end - at);
            const std::string bytes = piece(random, static_cast<std::size_t>(size));
            ASSERT_EQ(holes.write(bytes, at), 0);
            // Writing past the end fills the gap with zeros, as the file would read.
            if (expected.size() < static_cast<std::size_t>(at + size))
                expected.resize(static_cast<std::size_t>(at + size), '\0');
            expected.replace(static_cast<std::size_t>(at), bytes.size(), bytes);
            // New slots take newFile, so a new file's blocks start as possible holes.
            mayStayHole.resize(
                std::max<std::size_t>(mayStayHole.size(),
                                      static_cast<std::size_t>((at + size + kBlock - 1) / kBlock)),
                newFile);
            // from and to bound the piece's overlap with block b. For at 5000 and size 10000,
            // block 1 gets 5000 to 8192, which is not whole, so it can no longer stay a hole.
            for (std::int64_t b = at / kBlock; b * kBlock < at + size; ++b) {
                const std::int64_t from = std::max(at, b * kBlock);
                const std::int64_t to = std::min(at + size, (b + 1) * kBlock);
                const bool whole = from == b * kBlock && to == (b + 1) * kBlock;
                // The overlap is all zeros when the first nonzero byte from its start lies at or
                // past its end.
                const bool zeros =
                    bytes.find_first_not_of('\0', static_cast<std::size_t>(from - at)) >=
                    static_cast<std::size_t>(to - at);
                if (!whole || !zeros)
                    mayStayHole[static_cast<std::size_t>(b)] = false;
            }
            at += size;
        }
        ASSERT_EQ(holes.finish(end), 0);
        ASSERT_TRUE(contentOf(fd.get()) == expected) << "round " << round;
        for (std::size_t b = 0; b < mayStayHole.size(); ++b) {
            // The final partial block is never checked.
            const bool whole = static_cast<std::int64_t>(b + 1) * kBlock <= end;
            if (mayStayHole[b] && whole) {
                EXPECT_TRUE(holeAt(fd.get(), static_cast<std::int64_t>(b)))
                    << "round " << round << ", block " << b;
            }
        }
    }
}

} // namespace
} // namespace qvext
