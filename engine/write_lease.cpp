#include "write_lease.h"

#include "system_calls.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <time.h>

namespace qvext {
namespace {

// Another program often has a file open only for a moment (a search index, a backup).
constexpr int kTries = 5;
constexpr long kPauseNs = 10'000'000;

struct sigaction g_former {};

// The lease's holder is told by SIGIO, whose default is to end the process. The holder
// needs nothing more than the note: it lets the file go as soon as its write is done.
void onLeaseWanted(int signal, siginfo_t *info, void *context)
{
    if (g_former.sa_flags & SA_SIGINFO) {
        if (g_former.sa_sigaction)
            g_former.sa_sigaction(signal, info, context);
    } else if (g_former.sa_handler != SIG_DFL && g_former.sa_handler != SIG_IGN) {
        g_former.sa_handler(signal);
    }
}

// Once for the process, and kept: a note could arrive just after a lease is let go.
void takeLeaseNotices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onLeaseWanted;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGIO, &action, &g_former);
    });
}

} // namespace

WriteLease::WriteLease(int fd)
    : m_fd(fd)
    , m_status(Status::Unavailable)
{
    takeLeaseNotices();
    for (int tries = 1;; ++tries) {
        if (sys::calls().fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
            m_status = Status::Held;
            return;
        }
        if (errno != EAGAIN) // EACCES: another user's file; EINVAL: no leases here
            return;
        if (tries == kTries) {
            m_status = Status::InUse;
            return;
        }
        const timespec pause{0, kPauseNs};
        ::nanosleep(&pause, nullptr);
    }
}

void WriteLease::releaseClosing(Descriptor &file)
{
    // Let go before the close: the lease belongs to the open file, which another descriptor
    // may still hold, and a program waiting for it would then wait out the kernel's timeout.
    release();
    file.reset();
    m_status = Status::Unavailable;
}

void WriteLease::release()
{
    if (m_status != Status::Held)
        return;
    (void)sys::calls().fcntl(m_fd, F_SETLEASE, F_UNLCK);
    m_status = Status::Unavailable;
}

} // namespace qvext
