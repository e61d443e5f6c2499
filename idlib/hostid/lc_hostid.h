#ifndef LC_HOSTID_H
#define LC_HOSTID_H

#endif
