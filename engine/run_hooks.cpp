/*
 * Keeps the process's one step hook, made empty on first use.
 */
#include "run_hooks.h"

namespace qvext {

RunStepHook &runStepHook()
{
    static RunStepHook hook;
    return hook;
}

} // namespace qvext
