#pragma once

#include "run_types.h"

namespace qvext {

// The Replace button's run. Every listed file is read, and a file in which anything was
// replaced gets its new content so that a crash at any moment leaves it wholly old or wholly
// new: small files, and files with other names (hard links), are written over in place
// after their old bytes are safe in the journal; a large file gets a new file that takes its
// place by rename, while the old one is kept for undo. Either way the file keeps its owner,
// group, mode, ACLs and extended attributes, and a symbolic link stays a link. A file that
// cannot be read or written, or that another program changes meanwhile, is left as it is,
// its replacements are not counted, and the run goes on. Reports the progress and statuses in
// order, then finished() once everything is on the disk, then progress (0, n) and Ready.
RunOutcome runReplacement(const RunRequest &request, RunObserver &observer);

} // namespace qvext
