/* The socket module's system calls, reached through one table so that tests can answer in
   place of the system (loader, resolver, message box) without test code in the product. */
#include <string.h>

#include "idlib/sock/l_sock_sys.h"

CmnSysCall l_sockSyscalls[] = {
    CMN_SYSCALL_NAMED_ROW("LoadLibraryA", &LoadLibraryA),
    CMN_SYSCALL_NAMED_ROW("GetProcAddress", &GetProcAddress),
    CMN_SYSCALL_NAMED_ROW("SetErrorMode", &SetErrorMode),
    CMN_SYSCALL_NAMED_ROW("MessageBoxA", &MessageBoxA),
    CMN_SYSCALL_NAMED_ROW("GetActiveWindow", &GetActiveWindow),
    CMN_SYSCALL_NAMED_ROW("SetHandleInformation", &SetHandleInformation),
    CMN_SYSCALL_NAMED_ROW("getaddrinfo", &getaddrinfo),
    CMN_SYSCALL_NAMED_ROW("freeaddrinfo", &freeaddrinfo),
    CMN_SYSCALL_NAMED_ROW("getnameinfo", &getnameinfo),
    CMN_SYSCALL_NAMED_ROW("inet_addr", &inet_addr),
    CMN_SYSCALL_NAMED_ROW("inet_ntoa", &inet_ntoa),
    CMN_SYSCALL_NAMED_ROW("FormatMessageA", &FormatMessageA),
};

static_assert(sizeof l_sockSyscalls / sizeof l_sockSyscalls[0] == LSYS_COUNT,
              "one row per system call");

int l_sock_set_syscall(const char *name, void *function)
{
    return CmnSysCallSet(l_sockSyscalls, LSYS_COUNT, name, (CmnSysCallFn)function) == 0 ? 0 : -1;
}
