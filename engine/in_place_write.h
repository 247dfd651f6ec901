#pragma once

#include "run_context.h"
#include "write_lease.h"

#include <cstdint>
#include <optional>

namespace qvext {

// Writing over a file in place once its old bytes are safe in the journal, as the batch of
// small files and a large file that cannot be replaced both do: what follows when another
// program changed the file's size meanwhile, or when the write failed part way.

// Opens a file to write it over in place and holds other programs off it (lease). A file
// that cannot be opened, or that another program has open, is reported (its replacements
// taken back) and left: no descriptor then. One the system cannot protect (another user's
// file, a file system without leases) is written all the same, under the checks that follow.
Descriptor openToWrite(RunContext &run, const FileEntry &e, std::optional<WriteLease> &lease,
                       std::int64_t replacements);
// The same for a file open already for writing.
Descriptor holdOff(RunContext &run, const FileEntry &e, Descriptor file,
                   std::optional<WriteLease> &lease, std::int64_t replacements);

// After the write: whether the file's path still leads to the file written. When another
// program put a new file in its place by rename meanwhile, the write went to a file no name
// leads to: its old bytes go back there, and the file is reported as changed by another
// program. false then. written: what the file was found to be, when that is known. looked:
// what a look at the open file after the write found already, so it is not looked at again.
bool stillInPlace(RunContext &run, int file, const FileEntry &e, const Record &oldBytes,
                  std::int64_t made, std::optional<Identity> *written = nullptr,
                  const Identity *looked = nullptr);

// After the new bytes are written, before the file is cut to its new size: a file whose
// size another program changed meanwhile (expected: its size if nobody else wrote it)
// gets its old bytes back under what that program added, or as far as it cut the file,
// and is reported. false when that happened. after: what the look at the file found.
bool finishInPlace(RunContext &run, int file, const FileEntry &e, const Record &oldBytes,
                   std::int64_t expected, std::int64_t made,
                   std::optional<Identity> *after = nullptr);

// A write that failed part way: put the old bytes back at once, from the journal.
void undoFailedWrite(RunContext &run, int file, const FileEntry &e, const Record &oldBytes,
                     int error, std::int64_t replacements);

} // namespace qvext
