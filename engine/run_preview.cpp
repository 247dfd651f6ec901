#include "run_preview.h"

#include "preview.h"
#include "stream_pass.h"
#include "streamed_diff.h"

#include <map>
#include <sys/stat.h>

namespace qvext {
namespace {

// The listings of one file, by their places in the list.
using Listings = std::vector<std::size_t>;

std::vector<Listings> filesOf(const std::vector<std::string> &paths)
{
    std::vector<Listings> files;
    std::map<std::pair<dev_t, ino_t>, std::size_t> byInode;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].empty())
            continue;
        struct stat info {};
        if (::stat(paths[i].c_str(), &info) == 0) {
            const auto [known, fresh] =
                byInode.try_emplace({info.st_dev, info.st_ino}, files.size());
            if (!fresh) {
                files[known->second].push_back(i);
                continue;
            }
        }
        files.push_back({i}); // a file, or a listing that fails on its own
    }
    return files;
}

// A name patch may write to: the first listing that is not a symbolic link.
const std::string &diffName(const std::vector<std::string> &paths, const Listings &listings)
{
    for (const std::size_t i : listings) {
        struct stat info {};
        if (::lstat(paths[i].c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
            return paths[i];
    }
    return paths[listings.front()];
}

// What the listings of one file make of it, worked out whole; nothing when they change
// nothing or it cannot be read.
std::optional<FilePreview> previewListings(const std::vector<std::string> &paths,
                                           const Listings &listings, const ExchangeTexts &texts,
                                           const std::function<void(const FileFailure &)> &failed)
{
    FilePreview file;
    if (const std::optional<FileFailure> bad =
            readWholeFile(paths[listings.front()], file.oldText)) {
        for (const std::size_t i : listings)
            failed({paths[i], bad->step, bad->cause, bad->error});
        return std::nullopt;
    }
    file.newText = file.oldText;
    for (std::size_t time = 0; time < listings.size(); ++time) {
        PreviewResult pass = previewText(file.newText, texts);
        if (pass.failure) {
            for (const std::size_t i : listings)
                failed({paths[i], pass.failure->step, pass.failure->cause, 0});
            return std::nullopt;
        }
        if (pass.replacements == 0)
            break; // nothing changes, now or at a later listing
        file.replacements += pass.replacements;
        ++file.listingsChanged;
        file.edits = time == 0 ? editsOf(pass) : composeEdits(file.edits, editsOf(pass));
        file.newText = std::move(pass.text);
    }
    if (file.replacements == 0)
        return std::nullopt;
    file.path = diffName(paths, listings);
    return file;
}

std::optional<FileFailure> failureOf(const std::string &path, const StreamResult &read)
{
    switch (read.kind) {
    case StreamResult::ReadFailed:
    case StreamResult::WriteFailed:
        return FileFailure{path, FileStep::Read, Cause::System, read.error};
    case StreamResult::Changed:
        return FileFailure{path, FileStep::Read, Cause::ChangedDuringRun, 0};
    case StreamResult::TooCostly:
        return FileFailure{path, FileStep::Read, Cause::PatternTooCostly, 0};
    case StreamResult::Done:
    case StreamResult::Cancelled:
        break;
    }
    return std::nullopt;
}

// The diff of a file listed once, as the pass makes it; its replacements, or why not.
std::int64_t streamFileDiff(const std::string &path, const std::string &label,
                            const ExchangeTexts &texts, const DiffSink &write,
                            std::optional<FileFailure> &failure)
{
    Identity id;
    const Descriptor file = openListed(path, id, failure);
    if (!file.valid())
        return 0;
    std::string window;
    FileTexts written;
    StreamResult read = fileTextsOf(file.get(), id.size, texts, window, written);
    if (read == StreamResult::Done && written.find.empty())
        return 0;
    if (read == StreamResult::Done && written.unencodable) {
        // A replacement the file's encoding cannot hold: the file would be left as it is.
        ReplacingScanner scanner(written);
        std::int64_t first = -1;
        read = findFirst(file.get(), id.size, scanner, window, first);
        if (read == StreamResult::Done && first >= 0)
            failure = FileFailure{path, FileStep::Read, Cause::NotEncodable, 0};
        if (read == StreamResult::Done)
            return 0;
    }
    if (read == StreamResult::Done && written.options.regex) {
        // A pattern that needs too much work on the file is found before any of its diff is
        // written, as a run finds it before it writes.
        ReplacingScanner scanner(written);
        NewTextSize nowhere;
        read = streamPass(file.get(), 0, id.size, scanner, nowhere, window, {});
    }
    std::int64_t replacements = 0;
    if (read == StreamResult::Done) {
        ReplacingScanner scanner(written);
        StreamedDiff diff(file.get(), label, write);
        read = streamPass(file.get(), 0, id.size, scanner, diff, window, {});
        if (read == StreamResult::Done)
            if (const int err = diff.finish())
                read = StreamResult(StreamResult::ReadFailed, err);
        replacements = scanner.replacements();
    }
    if (!failure)
        failure = failureOf(path, read);
    return failure ? 0 : replacements;
}

} // namespace

void previewRun(const std::vector<std::string> &paths, const ExchangeTexts &texts,
                const std::function<void(const FilePreview &)> &changed,
                const std::function<void(const FileFailure &)> &failed)
{
    for (const Listings &listings : filesOf(paths))
        if (const std::optional<FilePreview> file = previewListings(paths, listings, texts, failed))
            changed(*file);
}

void diffRun(const std::vector<std::string> &paths, const ExchangeTexts &texts,
             const DiffSink &write, const std::function<void(const FileDiffCounts &)> &changed,
             const std::function<void(const FileFailure &)> &failed)
{
    for (const Listings &listings : filesOf(paths)) {
        if (listings.size() > 1) {
            const std::optional<FilePreview> file = previewListings(paths, listings, texts, failed);
            if (!file)
                continue;
            unifiedDiff(file->oldText, file->newText, file->edits, file->path, write);
            changed({file->replacements, file->listingsChanged});
            continue;
        }
        const std::string &path = paths[listings.front()];
        std::optional<FileFailure> failure;
        const std::int64_t replacements =
            streamFileDiff(path, diffName(paths, listings), texts, write, failure);
        if (failure)
            failed(*failure);
        else if (replacements > 0)
            changed({replacements, 1});
    }
}

} // namespace qvext
