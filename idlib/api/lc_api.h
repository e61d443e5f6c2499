#ifndef LC_API_H
#define LC_API_H

#endif
