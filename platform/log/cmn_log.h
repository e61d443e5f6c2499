#ifndef CMN_LOG_H
#define CMN_LOG_H

#endif
