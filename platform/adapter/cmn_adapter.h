#ifndef CMN_ADAPTER_H
#define CMN_ADAPTER_H

#endif
