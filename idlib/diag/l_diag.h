#ifndef L_DIAG_H
#define L_DIAG_H

#include <stdio.h>

#include "idlib.h"
#include "platform/guarded/cmn_guarded_int.h"

/* Chooses the process-wide diagnostics stream from NORVIK_DIAGNOSTICS when none is open yet,
   then takes one reference on it. */
void l_open_diagnostics(Job *job);

/* Reads NORVIK_LOGGER once per process and opens the job's log-file sink from it. */
int32_t l_open_logger(Job *job);

/* Formatted text to the diagnostics stream (when one is open), flushed; returns the length
   of the formatted text either way. No newline is added. */
int32_t l_diag_printf(const char *format, ...);
int32_t l_diag_write(const char *text);

/* Adds (add non-zero) or drops one reference; returns the new count. */
int32_t l_diag_reference(int32_t add);

int32_t l_diag_lock_init(void);
int32_t l_diag_lock_ensure(CmnErrSink *sink);

/* The open diagnostics stream or null, for callers that write to it directly. */
FILE *l_diag_stream(void);

/* The job teardown's share: for a diagnostics file (not standard output or standard error),
   flush it, drop one reference and close and forget it when none is left. */
void l_close_diagnostics(void);

/* Calls the diagnostics make through their seam; a test swaps one by name. */
typedef CmnSysCallFn LDiagSyscallPtr;

/* Replaces the named call (null restores the real one); 0, or 32 for an unknown name. */
int32_t l_diag_set_syscall(const char *name, LDiagSyscallPtr fn);

#endif
