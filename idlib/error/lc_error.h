#ifndef LC_ERROR_H
#define LC_ERROR_H

#endif
