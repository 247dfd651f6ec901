/*
 * Tests previewFile, which reads a file and returns the changed text, each replacement's start,
 * the count, and a failure or cancelled flag, without writing the file. The observer gets phase
 * statuses, with the replacement counter starting from 0 on each call, plus byte progress through
 * the file. The cases cover large files read window by window against a reference, files in other
 * encodings shown as decoded UTF-8, read failures, progress order, and cancellation through a step
 * hook.
 */
#include "engine_support.h"
#include "preview.h"

#include <gtest/gtest.h>

namespace qvext {
namespace {

using test::readBytes;
using test::Recorder;
using test::TempDir;

TEST(Preview, ShowsTheChangedTextAndWritesNothing)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", "one fish two fish\r\n");
    for (int time = 0; time < 2; ++time) { // every preview counts from 0
        Recorder r;
        const PreviewResult result = previewFile(f, {"fish", "cat"}, r);
        EXPECT_FALSE(result.failure);
        EXPECT_EQ(result.text, "one cat two cat\r\n");
        EXPECT_EQ(result.starts, (std::vector<std::size_t>{4, 12}));
        EXPECT_EQ(result.replacements, 2);
        // Loading and Scanning precede the per-replacement statuses; Ready always closes the
        // preview.
        EXPECT_EQ(r.statuses, (std::vector<std::string>{"Loading", "Scanning", "ReplacingStarted",
                                                        "Replaced 1", "Replaced 2", "Ready"}));
    }
    // The file's bytes after two previews prove the preview never wrote it.
    EXPECT_EQ(readBytes(f), "one fish two fish\r\n");
}

TEST(Preview, AgreesWithTheRunOnLargeFilesAcrossWindows)
{
    TempDir dir;
    std::mt19937_64 random(5);
    // 9 << 20 is 9 MiB, enough for the preview to read the file in several windows and for
    // occurrences to cross their borders.
    std::string text = test::randomText(random, 9 << 20, "ab\nc");
    const std::string f = dir.write("f.txt", text);
    SilentObserver quiet;
    const PreviewResult result = previewFile(f, {"ab\nc", "X"}, quiet);
    std::int64_t count = 0;
    // EXPECT_TRUE with == keeps a mismatch from printing two 9 MiB strings.
    EXPECT_TRUE(result.text == test::referenceReplace(text, {"ab\nc", "X"}, &count));
    EXPECT_EQ(result.replacements, count);
    // ASSERT first, so the loop below never indexes starts beyond what count promised.
    ASSERT_EQ(result.starts.size(), static_cast<std::size_t>(count));
    for (const std::size_t start : result.starts)
        EXPECT_EQ(result.text[start], 'X');
}

// The window's preview of a file in another encoding shows its decoded text, without the
// byte-order mark, each replacement placed and measured there; one whose encoding cannot hold
// the replacement says so.
TEST(Preview, AFileInAnotherEncodingIsShownDecoded)
{
    TempDir dir;
    // FF FE is the UTF-16LE byte-order mark. It must not appear in the shown text.
    const std::string wide =
        dir.write("wide.txt", "\xFF\xFE" + test::convert("x café\r\ncafé", "UTF-8", "UTF-16LE"));
    const std::string latin = dir.write("latin.txt", "caf\xE9 \xE9t\xE9");
    SilentObserver quiet;
    const struct {
        std::string path;
        const char *replace;
        std::string shown;
    } cases[] = {
        {wide, "thé\n", "x thé\r\n\r\nthé\r\n"},
        {latin, "thé", "thé été"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const PreviewResult result = previewFile(c.path, {"café", c.replace}, quiet);
        EXPECT_FALSE(result.failure);
        EXPECT_EQ(result.text, c.shown);
        ASSERT_FALSE(result.starts.empty());
        for (const std::size_t start : result.starts)
            EXPECT_EQ(result.text.substr(start, 3), "th\xC3");
    }
    // A replacement the single-byte file's encoding cannot hold fails with NotEncodable and names
    // the file.
    const PreviewResult refused = previewFile(latin, {"café", "caf\xE2\x86\x92"}, quiet);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->cause, Cause::NotEncodable);
    EXPECT_EQ(refused.failure->path, latin);
}

// A missing file and a folder fail with their system errors. An empty path fails with EmptyPath
// and error 0. All fail at the Read step, and only "Ready" is reported.
TEST(Preview, ReportsAFileThatCannotBeRead)
{
    TempDir dir;
    const struct {
        std::string path;
        Cause cause;
        int error;
    } cases[] = {
        {dir.file("gone.txt"), Cause::System, ENOENT},
        {dir.path(), Cause::System, EISDIR},
        {"", Cause::EmptyPath, 0},
    };
    for (const auto &c : cases) {
        Recorder r;
        const PreviewResult result = previewFile(c.path, {"fish", "cat"}, r);
        ASSERT_TRUE(result.failure) << c.path;
        EXPECT_EQ(*result.failure, (FileFailure{c.path, FileStep::Read, c.cause, c.error}));
        EXPECT_EQ(r.statuses, std::vector<std::string>{"Ready"});
    }
}

// The preview's progress moves through the file's bytes, also when a longer replacement
// makes it read the file twice.
TEST(Preview, ItsProgressMovesThroughTheFile)
{
    // Records only the (done, total) byte pairs; statuses and overall progress are ignored.
    class Within final : public RunObserver {
    public:
        void status(Phase, std::int64_t) override {}
        void progress(std::size_t, std::size_t) override {}
        void fileProgress(std::int64_t done, std::int64_t total) override
        {
            reports.emplace_back(done, total);
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    };
    TempDir dir;
    std::string text(9 << 20, 'x');
    // One occurrence near the start of a 9 MiB file, so most progress reports follow it.
    text.replace(100, 4, "fish");
    const std::string f = dir.write("f.txt", text);
    for (const char *replacement : {"cat", "salmon"}) {
        SCOPED_TRACE(replacement);
        Within r;
        const PreviewResult result = previewFile(f, {"fish", replacement}, r);
        EXPECT_EQ(result.replacements, 1);
        ASSERT_GE(r.reports.size(), 3u);
        std::int64_t before = 0;
        for (const auto &[done, total] : r.reports) {
            EXPECT_EQ(total, static_cast<std::int64_t>(text.size()));
            EXPECT_GE(done, before);
            before = done;
        }
        // The last report must reach the file's full size, for the replacement that makes it read
        // twice as well.
        EXPECT_EQ(r.reports.back().first, static_cast<std::int64_t>(text.size()));
    }
}

TEST(Preview, CanBeCancelled)
{
    TempDir dir;
    const std::string f = dir.write("f.txt", std::string(9 << 20, 'x'));
    CancelToken cancel;
    // The hook runs at each step. Cancelling at the first window read stops the preview mid-file.
    test::StepHook hook([&](RunStep step, const std::string &) {
        if (step == RunStep::WindowRead)
            cancel.cancel();
    });
    SilentObserver quiet;
    const PreviewResult result = previewFile(f, {"fish", "cat"}, quiet, &cancel);
    EXPECT_TRUE(result.cancelled);
    // A cancelled preview returns no partial text.
    EXPECT_TRUE(result.text.empty());
}

} // namespace
} // namespace qvext
