#pragma once

#include "files.h"
#include "line_breaks.h"
#include "run_types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvext {

struct PreviewResult {
    std::optional<FileFailure> failure; // the file could not be read
    bool cancelled = false;
    std::string text;                // the file's text with every replacement made
    std::vector<std::size_t> starts; // where each replacement begins in text
    std::size_t findLength = 0;      // the search text as written in this file
    std::size_t replaceLength = 0;   // the replacement likewise
    // What each replacement replaced, when the search options let it differ in length from
    // the search text (ignoring case); otherwise empty, each being findLength.
    std::vector<std::size_t> foundLengths;
    // What each replacement wrote, when it depends on the match (a regular expression's
    // groups); otherwise empty, each being replaceLength.
    std::vector<std::size_t> replacedLengths;
    std::int64_t replacements = 0;
};

// The preview of one file: the same reading and pass as a run, with a counter of its own
// that starts at 0, and nothing written. Ends with the status Ready.
PreviewResult previewFile(const std::string &path, const ExchangeTexts &texts,
                          RunObserver &observer, const CancelToken *cancel = nullptr);

// The preview of a text held in memory: the same pass as a run makes over a file.
PreviewResult previewText(std::string_view text, const ExchangeTexts &texts);

class OccurrenceChoice;
class TextBuilder;
struct FileTexts;

// The preview of a text held in memory, with the texts as written in its file.
PreviewResult previewWritten(std::string_view text, const FileTexts &written,
                             const OccurrenceChoice *choice = nullptr);
// The same, of a file in an encoding that is decoded: the decoded text, without its mark.
PreviewResult previewDecoded(std::string_view bytes, FileTexts written,
                             const OccurrenceChoice *choice = nullptr);
// Has the builder note what each replacement replaced where that may vary.
void noteFoundLengths(TextBuilder &builder, const FileTexts &texts, PreviewResult &result);

// Opens a listed file for reading as a run reads it; when it cannot, an invalid descriptor
// and failure says why (no path, not a regular file, or the system's refusal).
Descriptor openListed(const std::string &path, Identity &id, std::optional<FileFailure> &failure);

// A file's bytes, whole; a failure when it cannot be read.
std::optional<FileFailure> readWholeFile(const std::string &path, std::string &bytes);
// The same, of a file open as fd, of size bytes, named path.
std::optional<FileFailure> readOpenFile(int fd, std::int64_t size, const std::string &path,
                                        std::string &bytes);

} // namespace qvext
