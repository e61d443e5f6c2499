#ifndef LC_DIAG_H
#define LC_DIAG_H

/* The diagnostics stream and the logger are switched on by settings only; the library's own
   calls for them are internal (idlib/diag/l_diag.h). */

#endif
