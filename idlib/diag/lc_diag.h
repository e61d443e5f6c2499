#ifndef LC_DIAG_H
#define LC_DIAG_H

#ifndef IDLIB_H
#error "a fragment of idlib.h: include idlib.h"
#endif

struct Job;

/* The diagnostics stream and the logger are switched on by settings only; the library's own
   calls for them are internal (idlib/diag/l_diag.h). */

/* Prints the caller's text and the job's error message on standard error or in a message box,
   and copies it to the diagnostics stream when NORVIK_DIAGNOSTICS and the job ask for it. */
void lc_print_error(struct Job *job, const char *callerText);

#endif
