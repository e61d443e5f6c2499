/* The socket module's one setter for the calls tests replace. The binding, the resolver and
   the address texts each keep the rows of the calls they make; this file, above all three,
   only hands a name to each of them. */
#include "idlib/sock/l_sock.h"

int32_t l_sock_set_system_call(const char *name, CmnSysCallFn fn)
{
    int32_t binding = l_sock_bind_set_system_call(name, fn);
    int32_t resolver = l_sock_resolve_set_system_call(name, fn);
    int32_t texts = l_sock_text_set_system_call(name, fn);
    return binding == CMN_OK || resolver == CMN_OK || texts == CMN_OK ? CMN_OK : CMN_ERR_NOT_FOUND;
}
