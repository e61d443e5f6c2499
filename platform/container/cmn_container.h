#ifndef CMN_CONTAINER_H
#define CMN_CONTAINER_H

#endif
