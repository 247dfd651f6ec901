/*
 * Nested guards are counted under a mutex. The first guard installs a handler that only records
 * the signal number, and it saves the former actions. The last guard restores those actions and
 * raises any recorded signal again. stopRequested reads the recorded number without taking the
 * lock.
 */
#include "signal_guard.h"

#include <csignal>
#include <mutex>

namespace qvext {
namespace {

volatile std::sig_atomic_t g_signal = 0;
std::mutex g_mutex;
int g_depth = 0;
struct sigaction g_formerInt {};
struct sigaction g_formerTerm {};

void noteSignal(int signal)
{
    g_signal = signal;
}

} // namespace

SignalGuard::SignalGuard()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    // Only the outermost guard installs handlers; nested guards just add to the count.
    if (g_depth++ > 0)
        return;
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &g_formerInt);
    ::sigaction(SIGTERM, &action, &g_formerTerm);
}

SignalGuard::~SignalGuard()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_depth > 0)
        return;
    ::sigaction(SIGINT, &g_formerInt, nullptr);
    ::sigaction(SIGTERM, &g_formerTerm, nullptr);
    const int signal = g_signal;
    g_signal = 0;
    if (signal != 0)
        std::raise(signal);
}

bool SignalGuard::stopRequested()
{
    return g_signal != 0;
}

} // namespace qvext
