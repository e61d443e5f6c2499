/* The thread layer's one setter for its system and POSIX calls. The mutex and the thread
   file each keep the rows of the calls they make; this file, above both, only hands a name
   to each of them. */
#include "platform/thread/cmn_thread_int.h"

static const CmnSysCallSetter s_fileSetters[] = {
    CmnThreadMutexSetSystemCall,
    CmnThreadPosixSetSystemCall,
};

CMN_SYSCALL_FAN_OUT(CmnThreadSetSystemCall, s_fileSetters)
