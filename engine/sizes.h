#pragma once

#include <cstddef>
#include <cstdint>

// The engine's sizes in one place: where a file stops being read whole, how large a window
// of a large file is, and how far a batch of small files may grow.

namespace qvext {

// Files up to this size are read whole and written over in place in batches; larger ones
// are read and written window by window, so memory stays bounded whatever the size.
inline constexpr std::int64_t kWholeFile = 1 << 20;

// A whole file's new content may grow to this before it is written window by window too.
inline constexpr std::size_t kMostWholeOutput = 8u << 20;

// Large files, the journal's old bytes and moved bytes are read in windows of this size.
inline constexpr std::size_t kReadWindow = 4u << 20;

// The look for a large file's first occurrence reads this much first, then twice as much each
// time up to a window: the pass that follows reads the file again from that occurrence on.
inline constexpr std::size_t kFirstLook = 64u << 10;

// A batch's old contents reach the disk with one flush of the journal before any of its
// files is written; the bounds keep memory and the flush's wait small.
inline constexpr std::size_t kMostBatchFiles = 1024;
inline constexpr std::size_t kMostBatchBytes = 32u << 20;

// Undo notes a batch of files with one flush before it puts them back. The notes are small
// and no file is held open meanwhile, so the batch is larger: fewer flushes, memory still
// bounded.
inline constexpr std::size_t kMostUndoFiles = 8192;

// Large files that new files replace are written a batch at a time: the journal names the
// batch's new files with one flush, and their contents reach the disk together before any
// takes its place. The bounds keep the files held open, and what a flush waits for, small.
inline constexpr std::size_t kMostNewFiles = 64;
inline constexpr std::int64_t kMostNewFileBytes = 128 << 20;

} // namespace qvext
