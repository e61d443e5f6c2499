#ifndef LC_JOB_H
#define LC_JOB_H

#endif
