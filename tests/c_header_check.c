/* The public headers are called from C programs too: this unit is built as C to keep them so. */
#include "idlib.h"

int c_header_check(void)
{
    return 0;
}
