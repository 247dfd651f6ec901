#pragma once

#include "run_context.h"

#include <cstdint>

namespace qvext {

// Writing over a file in place once its old bytes are safe in the journal, as the batch of
// small files and a large file that cannot be replaced both do: what follows when another
// program changed the file's size meanwhile, or when the write failed part way.

// After the new bytes are written, before the file is cut to its new size: a file whose
// size another program changed meanwhile (expected: its size if nobody else wrote it)
// gets its old bytes back under what that program added, or as far as it cut the file,
// and is reported. false when that happened.
bool finishInPlace(RunContext &run, int file, const FileEntry &e, const Record &oldBytes,
                   std::int64_t expected, std::int64_t made);

// A write that failed part way: put the old bytes back at once, from the journal.
void undoFailedWrite(RunContext &run, int file, const FileEntry &e, const Record &oldBytes,
                     int error, std::int64_t replacements);

} // namespace qvext
