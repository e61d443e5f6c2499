#ifndef LC_UTIL_H
#define LC_UTIL_H

#endif
