/* The socket module's one setter for the calls tests replace. The binding, the resolver and
   the address texts each keep the rows of the calls they make; this file, above all three,
   only hands a name to each of them. */
#include "idlib/sock/l_sock.h"

static const CmnSysCallSetter s_fileSetters[] = {
    l_sock_bind_set_system_call,
    l_sock_resolve_set_system_call,
    l_sock_text_set_system_call,
};

CMN_SYSCALL_FAN_OUT(l_sock_set_system_call, s_fileSetters)
