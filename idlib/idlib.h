/* The identification library: the one header its callers include. Compiles as C and C++, and
   brings in nothing but the standard headers its declarations need. */
#ifndef IDLIB_H
#define IDLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#include "error/lc_error.h"
#include "api/lc_api.h"
#include "util/lc_util.h"
#include "job/lc_job.h"
#include "settings/lc_settings.h"
#include "diag/lc_diag.h"
#include "hostid/lc_hostid.h"

#ifdef __cplusplus
}
#endif

#endif
