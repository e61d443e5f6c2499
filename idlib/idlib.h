/* The identification library: the one header its callers include. Compiles as C and C++. */
#ifndef IDLIB_H
#define IDLIB_H

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "idlib/error/lc_error.h"
#include "idlib/api/lc_api.h"
#include "idlib/util/lc_util.h"
#include "idlib/job/lc_job.h"
#include "idlib/settings/lc_settings.h"
#include "idlib/diag/lc_diag.h"
#include "idlib/sock/lc_sock.h"
#include "idlib/hostid/lc_hostid.h"

#ifdef __cplusplus
}
#endif

#endif
