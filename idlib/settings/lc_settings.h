#ifndef LC_SETTINGS_H
#define LC_SETTINGS_H

#ifndef IDLIB_H
#error "a fragment of idlib.h: include idlib.h"
#endif

/* Values live under the library's settings key; a value read stays the job's (valid until
   the job's next registry read). */
int lc_read_registry_setting(Job *job, const char *name, char **value);
int lc_write_registry_setting(Job *job, const char *name, const char *value);

#endif
