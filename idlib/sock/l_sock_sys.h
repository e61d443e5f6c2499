/* The socket module's table of system calls (file-internal to idlib/sock). */
#ifndef L_SOCK_SYS_H
#define L_SOCK_SYS_H

#include "idlib/sock/l_sock.h"
#include "platform/guarded/cmn_guarded_int.h"

/* The os macros below call through this shared table. L_SYS reads each row's current pointer and
   casts it, and the enum below gives each row's index. The table's definition must therefore list
   its rows in the enum's order. */
extern CmnSysCall l_sockSyscalls[];

/* LSYS_COUNT is one past the last index, so it is the number of rows the table needs. A new call
   goes before it and gets a macro below. */
enum {
    LSYS_LOAD_LIBRARY,
    LSYS_GET_PROC_ADDRESS,
    LSYS_SET_ERROR_MODE,
    LSYS_MESSAGE_BOX,
    LSYS_GET_ACTIVE_WINDOW,
    LSYS_SET_HANDLE_INFORMATION,
    LSYS_GETADDRINFO,
    LSYS_FREEADDRINFO,
    LSYS_GETNAMEINFO,
    LSYS_INET_ADDR,
    LSYS_INET_NTOA,
    LSYS_FORMAT_MESSAGE,
    LSYS_COUNT
};

/* The pointer is read at each call, so a row replaced through l_sock_set_system_call takes effect
   on its next use. The cast is not checked against the row, so each macro's signature, calling
   convention included, must match the function its row holds. */
#define L_SYS(i, type) ((type)l_sockSyscalls[i].current)
#define osLoadLibraryA L_SYS(LSYS_LOAD_LIBRARY, HMODULE(WINAPI *)(LPCSTR))
#define osGetProcAddress L_SYS(LSYS_GET_PROC_ADDRESS, FARPROC(WINAPI *)(HMODULE, LPCSTR))
#define osSetErrorMode L_SYS(LSYS_SET_ERROR_MODE, UINT(WINAPI *)(UINT))
#define osMessageBoxA L_SYS(LSYS_MESSAGE_BOX, int(WINAPI *)(HWND, LPCSTR, LPCSTR, UINT))
#define osGetActiveWindow L_SYS(LSYS_GET_ACTIVE_WINDOW, HWND(WINAPI *)(void))
#define osSetHandleInformation                                                                     \
    L_SYS(LSYS_SET_HANDLE_INFORMATION, BOOL(WINAPI *)(HANDLE, DWORD, DWORD))
#define osGetaddrinfo                                                                              \
    L_SYS(LSYS_GETADDRINFO,                                                                        \
          int(WSAAPI *)(const char *, const char *, const struct addrinfo *, struct addrinfo **))
#define osFreeaddrinfo L_SYS(LSYS_FREEADDRINFO, void(WSAAPI *)(struct addrinfo *))
#define osGetnameinfo                                                                              \
    L_SYS(LSYS_GETNAMEINFO,                                                                        \
          int(WSAAPI *)(const struct sockaddr *, socklen_t, char *, DWORD, char *, DWORD, int))
#define osInetAddr L_SYS(LSYS_INET_ADDR, unsigned long(WSAAPI *)(const char *))
#define osInetNtoa L_SYS(LSYS_INET_NTOA, char *(WSAAPI *)(struct in_addr))
#define osFormatMessageA                                                                           \
    L_SYS(LSYS_FORMAT_MESSAGE,                                                                     \
          DWORD(WINAPI *)(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list *))

#endif
