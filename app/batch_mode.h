#pragma once

namespace qvext {

// Whether the command line asks for the batch mode rather than the window: an option
// ("--..."). An argument that is not one is the list file the window opens with.
bool wantsBatchMode(int argc, char *argv[]);

// The same engine from the command line, with no window:
//   quillfen-vext --list FILE.lst (--find TEXT | --find-file F) (--replace TEXT |
//                 --replace-file F) [--preview] [--no-undo]
//   quillfen-vext --undo-last
//   quillfen-vext -h | --help
// Prints what the window would show, and names every file not changed on standard error;
// returns 0 when every file was handled, 1 when some failed or nothing could be done, 2 on
// bad usage.
int runBatchMode(int argc, char *argv[]);

} // namespace qvext
