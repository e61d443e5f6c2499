/* The thread layer's one setter for its system and POSIX calls. The mutex and the thread
   file each keep the rows of the calls they make; this file, above both, only hands a name
   to each of them. */
#include "platform/thread/cmn_thread_int.h"

int32_t CmnThreadSetSystemCall(const char *name, CmnSysCallFn fn)
{
    int32_t mutexes = CmnThreadMutexSetSystemCall(name, fn);
    int32_t threads = CmnThreadPosixSetSystemCall(name, fn);
    return mutexes == CMN_OK || threads == CMN_OK ? CMN_OK : CMN_ERR_NOT_FOUND;
}
