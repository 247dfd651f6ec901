// The program as the user starts it: the batch mode when the command line asks for it,
// otherwise the window program. The batch mode stays out of the window toolkit's way, so a
// script's run does not pay for loading it.
#include "batch_mode.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Where the window program lies: beside this program in the build, in libexec when installed.
std::string windowProgram()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string folder(self, static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/'));
    for (const std::string &candidate :
         {folder + "/quillfen-vext-window",
          folder + "/../libexec/quillfen-vext/quillfen-vext-window"}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    if (qvext::wantsBatchMode(argc, argv))
        return qvext::runBatchMode(argc, argv);
    const std::string window = windowProgram();
    if (!window.empty())
        ::execv(window.c_str(), argv);
    std::fprintf(stderr, "quillfen-vext: cannot start the window program%s%s\n",
                 window.empty() ? "" : ": ", window.empty() ? "" : std::strerror(errno));
    return 1;
}
