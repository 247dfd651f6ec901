/*
 * Builds a find-and-replace preview of one file or one in-memory text, writing nothing back.
 * previewFile opens the file through openListed and works out the texts as the file writes them. A
 * file in a decoded encoding is read whole and handed to previewDecoded, and a search text that is
 * empty returns the file as it is. Any other file is streamed through a ReplacingScanner into a
 * TextBuilder, which records where each replacement starts. A longer replacement first gets a
 * counting pass that sizes the output. Every return passes through end(), which reports Ready with
 * the count.
 */
#include "preview.h"

#include "files.h"
#include "pass.h"
#include "regex_matcher.h"
#include "stream_pass.h"

#include <new>

namespace qvext {

namespace {

// Makes a whole streaming pass that only counts the replaced text's size. It reserves that size
// only when the pass reached Done; any other result goes back to the caller with text left
// unreserved.
StreamResult reserveForGrowth(int fd, std::int64_t size, const FileTexts &texts, std::string &text,
                              std::string &window, const StopAsked &stop, const Reached &reached)
{
    ReplacingScanner scanner(texts);
    NewTextSize counter;
    const StreamResult counted = streamPass(fd, 0, size, scanner, counter, window, stop, reached);
    if (counted == StreamResult::Done)
        text.reserve(counter.size());
    return counted;
}

} // namespace

void noteFoundLengths(TextBuilder &builder, const FileTexts &texts, PreviewResult &result)
{
    // In a file of another encoding, what was found and what replaced it take the file's
    // own bytes, whose lengths the texts do not tell.
    const bool encoded = texts.encoding.decodes();
    // Per-match lengths are noted only where they can vary. Otherwise the vectors stay empty, and
    // findLength and replaceLength stand for every match.
    if (!texts.options.exact() || encoded)
        builder.noteFound(&result.foundLengths);
    if (texts.options.regex || encoded)
        builder.noteReplaced(&result.replacedLengths);
}

Descriptor openListed(const std::string &path, Identity &id, std::optional<FileFailure> &failure)
{
    // Both path checks come before any system call, since a path holding a null byte would be cut
    // short at the C call.
    if (path.empty())
        failure = FileFailure{path, FileStep::Read, Cause::EmptyPath, 0};
    else if (path.find('\0') != std::string::npos)
        failure = FileFailure{path, FileStep::Read, Cause::InvalidPath, 0};
    if (failure)
        return Descriptor();
    int err = 0;
    Descriptor file = openForReading(path, id, err);
    // A file that is not regular gets its own cause rather than the raw error number.
    if (err == kNotRegular)
        failure = FileFailure{path, FileStep::Read, Cause::NotRegularFile, 0};
    else if (!file.valid())
        failure = FileFailure{path, FileStep::Read, Cause::System, err};
    return file;
}

PreviewResult previewFile(const std::string &path, const ExchangeTexts &texts,
                          RunObserver &observer, const CancelToken *cancel)
{
    PreviewResult result;
    // Each return uses this lambda, so the observer always ends on Ready with the final count,
    // which is 0 after a reset. It moves result out, so it must be the last use of result.
    auto end = [&] {
        observer.status(Phase::Ready, result.replacements);
        return std::move(result);
    };
    Identity id;
    const Descriptor file = openListed(path, id, result.failure);
    if (!file.valid())
        return end();
    observer.status(Phase::Loading, 0);
    try {
        std::string window;
        FileTexts written;
        StreamResult read = fileTextsOf(file.get(), id.size, texts, window, written);
        observer.status(Phase::Scanning, 0);
        if (read == StreamResult::Done && written.encoding.decodes()) {
            // Shown decoded: the file's text read whole, as the preview holds it anyway.
            std::string bytes;
            // Assigns and tests in one step, because readOpenFile returns nullopt on success.
            if ((result.failure = readOpenFile(file.get(), id.size, path, bytes)))
                return end();
            result = previewDecoded(bytes, std::move(written));
            // previewDecoded works from memory and leaves the path empty, so the file's path is
            // filled in here.
            if (result.failure)
                result.failure->path = path;
            return end();
        }
        result.findLength = written.find.size();
        result.replaceLength = written.replace.size();
        // A read that fails with no error number means the file came up short, which is reported
        // as Changed.
        if (read == StreamResult::Done && written.find.empty()) {
            // Nothing to find: the text as it is.
            result.text.resize(static_cast<std::size_t>(id.size));
            int err = 0;
            if (!readAt(file.get(), result.text.data(), result.text.size(), 0, err))
                read = err ? StreamResult(StreamResult::ReadFailed, err)
                           : StreamResult(StreamResult::Changed);
        }
        // A longer replacement reads the file twice, each read counting half.
        const bool growing = written.replace.size() > written.find.size();
        const std::int64_t size = id.size;
        const StopAsked stop = [cancel] { return cancel && cancel->cancelled(); };
        const auto reading = [&observer, size, growing](bool second) -> Reached {
            return [&observer, size, growing, second](std::int64_t at) {
                // Each pass counts for half the progress. With size 1000 and at 400, the first
                // pass reports 200 and the second reports 500 + 200 = 700. Without growth, at is
                // reported as it is.
                observer.fileProgress(growing ? (second ? size : 0) / 2 + at / 2 : at, size);
            };
        };
        if (read == StreamResult::Done && !written.find.empty()) {
            // A longer replacement: the new text's size worked out first, so that it is
            // made in one piece of memory instead of growing by doubling.
            if (growing)
                read = reserveForGrowth(file.get(), id.size, written, result.text, window, stop,
                                        reading(false));
            else
                result.text.reserve(static_cast<std::size_t>(id.size));
        }
        if (read == StreamResult::Done && !written.find.empty()) {
            ReplacingScanner scanner(written);
            TextBuilder builder(result.text, &result.starts);
            noteFoundLengths(builder, written, result);
            ReportingOutput out(builder, observer, result.replacements);
            // The second pass reuses the window buffer from the first.
            read = streamPass(file.get(), 0, id.size, scanner, out, window, stop, reading(true));
        }
        if (read == StreamResult::Cancelled)
            result.cancelled = true;
        else if (read == StreamResult::ReadFailed)
            result.failure = FileFailure{path, FileStep::Read, Cause::System, read.error};
        else if (read == StreamResult::Changed)
            result.failure = FileFailure{path, FileStep::Read, Cause::ChangedDuringRun, 0};
        else if (read == StreamResult::TooCostly)
            result.failure = FileFailure{path, FileStep::Read, Cause::PatternTooCostly, 0};
    } catch (const std::bad_alloc &) {
        // Resetting the result drops any partial text before the memory failure is reported as
        // ENOMEM.
        result = PreviewResult();
        result.failure = FileFailure{path, FileStep::Read, Cause::System, ENOMEM};
    }
    // shrink_to_fit hands back the memory that was reserved, not just the contents.
    if (result.failure || result.cancelled) {
        result.text.clear();
        result.text.shrink_to_fit();
        result.starts.clear();
        result.foundLengths.clear();
        result.replacedLengths.clear();
    }
    return end();
}

PreviewResult previewText(std::string_view text, const ExchangeTexts &texts)
{
    return previewWritten(text, textsForText(texts, text));
}

PreviewResult previewWritten(std::string_view text, const FileTexts &written,
                             const OccurrenceChoice *choice)
{
    PreviewResult result;
    result.findLength = written.find.size();
    result.replaceLength = written.replace.size();
    ReplacingScanner scanner(written, choice);
    TextBuilder builder(result.text, &result.starts);
    noteFoundLengths(builder, written, result);
    SilentObserver quiet;
    ReportingOutput out(builder, quiet, result.replacements);
    try {
        scanner.scan(text, true, out);
    } catch (const PatternTooCostly &) {
        result = PreviewResult();
        result.failure = FileFailure{std::string(), FileStep::Read, Cause::PatternTooCostly, 0};
    }
    // A replacement the file's encoding cannot hold only matters once a replacement is actually
    // made. In that case the whole preview is discarded.
    if (written.unencodable && result.replacements > 0) {
        result = PreviewResult();
        result.failure = FileFailure{std::string(), FileStep::Read, Cause::NotEncodable, 0};
    }
    return result;
}

PreviewResult previewDecoded(std::string_view bytes, FileTexts written,
                             const OccurrenceChoice *choice)
{
    const std::string decoded = decodedText(written.encoding, bytes);
    // Clearing the encoding lets noteFoundLengths treat the decoded text as plain, so lengths are
    // then noted only as the search options require.
    written.encoding = FileEncoding();
    return previewWritten(decoded, written, choice);
}

std::optional<FileFailure> readWholeFile(const std::string &path, std::string &bytes)
{
    std::optional<FileFailure> failure;
    Identity id;
    const Descriptor file = openListed(path, id, failure);
    if (!file.valid())
        return failure;
    return readOpenFile(file.get(), id.size, path, bytes);
}

std::optional<FileFailure> readOpenFile(int fd, std::int64_t size, const std::string &path,
                                        std::string &bytes)
{
    try {
        // A size too large to hold is reported as ENOMEM instead of letting bad_alloc escape.
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc &) {
        return FileFailure{path, FileStep::Read, Cause::System, ENOMEM};
    }
    int err = 0;
    // A short read with no error number means the file shrank, which is reported as
    // ChangedDuringRun.
    if (!readAt(fd, bytes.data(), bytes.size(), 0, err))
        return FileFailure{path, FileStep::Read, err ? Cause::System : Cause::ChangedDuringRun,
                           err};
    return std::nullopt;
}

} // namespace qvext
