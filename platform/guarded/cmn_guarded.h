#ifndef CMN_GUARDED_H
#define CMN_GUARDED_H

#endif
