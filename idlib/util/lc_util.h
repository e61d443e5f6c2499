#ifndef LC_UTIL_H
#define LC_UTIL_H

#ifndef IDLIB_H
#error "a fragment of idlib.h: include idlib.h"
#endif

struct Job;

/* Frees a block the library handed to the caller; the job is not used. */
void lc_release_memory(struct Job *job, void *block);

#endif
