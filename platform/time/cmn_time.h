#ifndef CMN_TIME_H
#define CMN_TIME_H

#endif
