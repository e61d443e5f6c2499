#ifndef CMN_WMI_H
#define CMN_WMI_H

#endif
