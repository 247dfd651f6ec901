#pragma once

#include "descriptor.h"
#include "file_errors.h"
#include "scan_replace.h"
#include "working_text.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

namespace qvext {

// Files of a run that are completely written to their temporary files and wait to take
// their targets' places. commit() flushes them all to the disk at once and only then moves
// each into place: no original is replaced before its new content is durable, and one
// flush serves many files (a flush per file, or a rename over a file whose data is not yet
// on the disk, costs more than writing a small file).
class PendingFiles {
public:
    struct Failure {
        std::string path;
        std::string reason;
        std::int64_t replacements;
    };

    PendingFiles() = default;
    ~PendingFiles();
    PendingFiles(const PendingFiles &) = delete;
    PendingFiles &operator=(const PendingFiles &) = delete;

    // Whether a file waiting here is the one at path (as named, or as loaded).
    bool holds(const std::string &path) const;
    bool holds(const FileFacts &loaded) const;
    bool full() const;

    // Moves every waiting file into place; returns those that could not be.
    std::vector<Failure> commit();
    // Makes the last moves durable too; returns the folders whose disk failed.
    std::vector<Failure> flush();

private:
    friend class FileReplacement;
    struct File {
        std::string path;      // as listed
        std::string temporary; // holds the new content
        std::string target;    // what it replaces (a link's target)
        std::string folder;
        FileFacts facts; // of the file it replaces
        std::size_t size;
        std::int64_t replacements;
    };
    struct Broken {
        dev_t device;
        std::string folder;
        int error;
    };
    void add(File file);
    std::vector<Broken> syncAll() const;

    std::vector<File> m_files;
    std::unordered_set<std::string> m_paths;           // of m_files, to look up quickly
    std::set<std::pair<dev_t, ino_t>> m_replacedFiles; // likewise
    std::size_t m_bytes = 0;
    struct FileSystem {
        dev_t device;
        std::string folder;
        Descriptor handle;
    };
    std::vector<FileSystem> m_fileSystems;
};

// Replaces a file's whole content so that no failure can lose the old content: the new
// content, given piece by piece, goes to a temporary file beside it, which takes the file's
// place only once it is completely written and on the disk. The file keeps its permissions
// (and owner, where the system allows); a symbolic link stays a link and its target gets the
// content; a missing file is created. A file that may be written but whose folder takes no
// new file is written in place, after its space is reserved. Nothing is touched unless
// begin() is called, and the pieces must stay valid until end().
class FileReplacement final : public PieceSink {
public:
    // facts: those of the file as loaded, when known; otherwise they are looked up.
    explicit FileReplacement(std::string path, const FileFacts *facts = nullptr);
    ~FileReplacement() override;
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    void begin(std::size_t originalSize) override;
    void piece(std::string_view bytes) override;
    void end() override;
    // Puts the new content in place and on the disk now.
    FileError commit();
    // Hands the written file to pending, which puts it in place later.
    FileError commitLater(PendingFiles &pending, std::int64_t replacements);

private:
    FileError prepare();
    FileError createTemporary(const std::string &folder);
    void write(std::string_view bytes);
    void writeChunk();
    void startWriteBack();

    std::string m_path;
    std::string m_target;
    std::string m_temporary;          // empty when there is none to remove
    std::optional<FileFacts> m_facts; // of the existing file; none for a new one
    bool m_factsFromLoad;
    Descriptor m_fd;
    FileError m_error;
    bool m_inPlace = false;
    std::string m_inPlaceContent;
    std::string m_chunk; // small pieces gather here, so the system sees few large writes
    std::size_t m_written = 0;
    std::size_t m_writtenBack = 0;
};

// The whole of data as a file's new content, in place and on the disk when this returns.
FileError replaceFileContents(const std::string &path, std::string_view data);

} // namespace qvext
