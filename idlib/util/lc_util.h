#ifndef LC_UTIL_H
#define LC_UTIL_H

struct Job;

/* Frees a block the library handed to the caller; the job is not used. */
void lc_release_memory(struct Job *job, void *block);

#endif
