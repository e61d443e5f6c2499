#ifndef CMN_VM_H
#define CMN_VM_H

#endif
