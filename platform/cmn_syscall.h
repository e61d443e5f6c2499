#ifndef CMN_SYSCALL_H
#define CMN_SYSCALL_H

/* The one shape of a test seam, for the platform layer and the library alike.

   Each module keeps one table of the system calls it makes, a row per call, each row
   followed by its typed macro, so that the index and the type sit beside the name:

       static CmnSysCall s_syscalls[] = {
           CMN_SYSCALL_ROW(RegOpenKeyExA),
       #define osRegOpenKeyExA CMN_OS(s_syscalls, 0, RegOpenKeyExA)
           CMN_SYSCALL_ROW(RegCloseKey),
       #define osRegCloseKey CMN_OS(s_syscalls, 1, RegCloseKey)
       };

   Every call of the module goes through the macro. One setter per module, spelled
   <Module>SetSystemCall(name, fn), answers 0, or 32 for a name the table does not hold; a
   null fn restores that row, a null name restores every row. A table holds system calls
   only: a module whose own collaborators are replaced in tests keeps a second, separately
   named table of the same shape. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CmnSysCallFn)(void);

typedef struct CmnSysCall {
    const char *name;
    CmnSysCallFn current;
    CmnSysCallFn original;
} CmnSysCall;

/* A row named after its call, starting out at (and restored to) that call. */
#define CMN_SYSCALL_ROW(fn)                                                                        \
    {                                                                                              \
#fn, (CmnSysCallFn)(fn), (CmnSysCallFn)(fn)                                                \
    }

/* A row whose call is a wrapper of the module's own (a runtime macro, an inline routine),
   known to tests by the name of the call it stands for. */
#define CMN_SYSCALL_NAMED_ROW(name, fn)                                                            \
    {                                                                                              \
        (name), (CmnSysCallFn)(fn), (CmnSysCallFn)(fn)                                             \
    }

#define CMN_SYSCALL_COUNT(table) (sizeof(table) / sizeof((table)[0]))

/* Points the row called name at fn, or back at its original when fn is null; a null name
   restores every row. 0, or 32 (not found) for a name the table does not hold. */
int32_t CmnSysCallSet(CmnSysCall *table, size_t count, const char *name, CmnSysCallFn fn);

/* Defines a module's setter over one of its tables, so that every setter answers alike:
   CMN_SYSCALL_SETTER(CmnLogSetSystemCall, s_syscalls) after the table. */
#define CMN_SYSCALL_SETTER(setter, table)                                                          \
    int32_t setter(const char *name, CmnSysCallFn fn)                                              \
    {                                                                                              \
        return CmnSysCallSet((table), CMN_SYSCALL_COUNT(table), name, fn);                         \
    }

/* A module whose files each keep their own table has one setter above them, which walks no
   table itself: it hands the name to every file's setter, a row of setters, and answers 0
   when one of them holds the name (a null name restores every row of every file), else 32:
   CMN_SYSCALL_FAN_OUT(l_util_set_system_call, s_fileSetters) after the row. */
typedef int32_t (*CmnSysCallSetter)(const char *name, CmnSysCallFn fn);

#define CMN_SYSCALL_FAN_OUT(setter, setters)                                                       \
    int32_t setter(const char *name, CmnSysCallFn fn)                                              \
    {                                                                                              \
        int32_t result = CMN_ERR_NOT_FOUND;                                                        \
        for (size_t i = 0; i < CMN_SYSCALL_COUNT(setters); i++) {                                  \
            if ((setters)[i](name, fn) == CMN_OK) {                                                \
                result = CMN_OK;                                                                   \
            }                                                                                      \
        }                                                                                          \
        return result;                                                                             \
    }

#ifdef __cplusplus
}

/* The row's current call, typed as the call the row is named after. */
#define CMN_OS(table, index, fn) ((decltype(&fn))(table)[index].current)

/* A function bound at run time (what GetProcAddress found) as the typed pointer its caller
   calls. Through CmnSysCallFn, as the rows are: void (*)(void) is the one function type the
   compiler lets every other be cast to and from without a warning. */
template <class F, class P>
inline F CmnProcAs(P proc)
{
    return (F)(CmnSysCallFn)proc;
}
#endif

#endif
