#ifndef LC_DIAG_H
#define LC_DIAG_H

#endif
