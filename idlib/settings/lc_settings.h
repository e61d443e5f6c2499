#ifndef LC_SETTINGS_H
#define LC_SETTINGS_H

#endif
