#include "run_preview.h"

#include "preview.h"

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

} // namespace

void previewRun(const std::vector<std::string> &paths, const ExchangeTexts &texts,
                const std::function<void(const FilePreview &)> &changed,
                const std::function<void(const FileFailure &)> &failed)
{
    for (const Listings &listings : filesOf(paths)) {
        FilePreview file;
        if (const std::optional<FileFailure> bad =
                readWholeFile(paths[listings.front()], file.oldText)) {
            for (const std::size_t i : listings)
                failed({paths[i], bad->step, bad->cause, bad->error});
            continue;
        }
        file.newText = file.oldText;
        for (std::size_t time = 0; time < listings.size(); ++time) {
            PreviewResult pass = previewText(file.newText, texts);
            if (pass.failure) {
                for (const std::size_t i : listings)
                    failed({paths[i], pass.failure->step, pass.failure->cause, 0});
                file.replacements = 0;
                break;
            }
            if (pass.replacements == 0)
                break; // nothing changes, now or at a later listing
            file.replacements += pass.replacements;
            ++file.listingsChanged;
            file.edits = time == 0 ? editsOf(pass) : composeEdits(file.edits, editsOf(pass));
            file.newText = std::move(pass.text);
        }
        if (file.replacements == 0)
            continue;
        file.path = diffName(paths, listings);
        changed(file);
    }
}

} // namespace qvext
