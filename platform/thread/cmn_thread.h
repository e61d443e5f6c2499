#ifndef CMN_THREAD_H
#define CMN_THREAD_H

#endif
