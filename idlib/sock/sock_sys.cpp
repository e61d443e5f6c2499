// The socket module's system calls, reached through one table so that tests can answer in
// place of the system (loader, resolver, message box) without test code in the product.
#include <string.h>

#include "idlib/sock/l_sock_sys.h"

#define L_SYSCALL_ROW(name, fn) {name, (void *)(fn), (void *)(fn)}

LSockSyscall l_sockSyscalls[] = {
    L_SYSCALL_ROW("LoadLibraryA", &LoadLibraryA),
    L_SYSCALL_ROW("GetProcAddress", &GetProcAddress),
    L_SYSCALL_ROW("SetErrorMode", &SetErrorMode),
    L_SYSCALL_ROW("MessageBoxA", &MessageBoxA),
    L_SYSCALL_ROW("GetActiveWindow", &GetActiveWindow),
    L_SYSCALL_ROW("SetHandleInformation", &SetHandleInformation),
    L_SYSCALL_ROW("getaddrinfo", &getaddrinfo),
    L_SYSCALL_ROW("freeaddrinfo", &freeaddrinfo),
    L_SYSCALL_ROW("getnameinfo", &getnameinfo),
    L_SYSCALL_ROW("inet_addr", &inet_addr),
    L_SYSCALL_ROW("inet_ntoa", &inet_ntoa),
    L_SYSCALL_ROW("FormatMessageA", &FormatMessageA),
};

static_assert(sizeof l_sockSyscalls / sizeof l_sockSyscalls[0] == LSYS_COUNT,
              "one row per system call");

int l_sock_set_syscall(const char *name, void *function)
{
    if (name == NULL)
        return -1;
    for (int i = 0; i < LSYS_COUNT; i++) {
        if (strcmp(l_sockSyscalls[i].name, name) == 0) {
            l_sockSyscalls[i].current = function ? function : l_sockSyscalls[i].def;
            return 0;
        }
    }
    return -1;
}
