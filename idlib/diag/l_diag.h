#ifndef L_DIAG_H
#define L_DIAG_H

#include <stdio.h>

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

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

/* The diagnostics' system calls, replaceable by tests: "GetCurrentProcessId", and the
   printer's "MessageBoxA" and "GetActiveWindow". */
int32_t l_diag_set_system_call(const char *name, CmnSysCallFn fn);

#endif
