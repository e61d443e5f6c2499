#ifndef LC_SOCK_H
#define LC_SOCK_H

#endif
