/* Socket library bound on demand, host addresses and name resolution, address texts.
   Internal to the identification library; plain C declarations. */
#ifndef L_SOCK_H
#define L_SOCK_H

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Binding of the socket library ---- */

int l_load_winsock(int showBox);
/* The resolver's start: the binding, never with the message box; 1 whatever it gives. */
int l_winsock_start(int unused);
int l_ws_library_kind(void);

int l_ws_WSAStartup(WORD version, LPWSADATA data);
int l_ws_WSACleanup(void);
int l_ws_WSAGetLastError(void);
void l_ws_WSASetLastError(int error);
int l_ws_gethostname(char *buffer, int length);
struct hostent *l_ws_gethostbyname(const char *name);
struct hostent *l_ws_gethostbyaddr(const char *address, int length, int type);
struct servent *l_ws_getservbyname(const char *name, const char *protocol);
SOCKET l_ws_socket(int family, int type, int protocol);
int l_ws_connect(SOCKET s, const struct sockaddr *address, int length);
int l_ws_bind(SOCKET s, const struct sockaddr *address, int length);
int l_ws_listen(SOCKET s, int backlog);
SOCKET l_ws_accept(SOCKET s, struct sockaddr *address, int *length);
int l_ws_closesocket(SOCKET s);
int l_ws_shutdown(SOCKET s, int how);
int l_ws_send(SOCKET s, const char *buffer, int length, int flags);
int l_ws_recv(SOCKET s, char *buffer, int length, int flags);
int l_ws_sendto(SOCKET s, const char *buffer, int length, int flags, const struct sockaddr *to,
                int toLength);
int l_ws_recvfrom(SOCKET s, char *buffer, int length, int flags, struct sockaddr *from,
                  int *fromLength);
int l_ws_select(int count, fd_set *readSet, fd_set *writeSet, fd_set *errorSet,
                const struct timeval *timeout);
int l_ws___WSAFDIsSet(SOCKET s, fd_set *set);
int l_ws_ioctlsocket(SOCKET s, long command, u_long *argument);
int l_ws_setsockopt(SOCKET s, int level, int name, const char *value, int length);
int l_ws_getsockopt(SOCKET s, int level, int name, char *value, int *length);
int l_ws_getsockname(SOCKET s, struct sockaddr *address, int *length);
u_long l_ws_htonl(u_long value);
u_long l_ws_ntohl(u_long value);
u_short l_ws_htons(u_short value);
u_short l_ws_ntohs(u_short value);
int l_ws_EnumProtocolsA(LPINT protocols, LPVOID buffer, LPDWORD bufferLength);
int l_ws_GetAddressByNameA(DWORD nameSpace, LPGUID serviceType, LPSTR serviceName, LPINT protocols,
                           DWORD resolution, LPVOID asyncInfo, LPVOID addressBuffer,
                           LPDWORD bufferLength, LPSTR aliasBuffer, LPDWORD aliasLength);
WSAEVENT l_ws_WSACreateEvent(void);
int l_ws_WSAEventSelect(SOCKET s, WSAEVENT event, long events);
DWORD l_ws_WSAWaitForMultipleEvents(DWORD count, const WSAEVENT *events, BOOL waitAll,
                                    DWORD timeout, BOOL alertable);
int l_ws_WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS result);
int l_ws_WSALookupServiceBeginA(LPWSAQUERYSETA restrictions, DWORD flags, LPHANDLE handle);
int l_ws_WSALookupServiceNextA(HANDLE handle, DWORD flags, LPDWORD length, LPWSAQUERYSETA results);
int l_ws_WSALookupServiceEnd(HANDLE handle);
HANDLE l_ws_IcmpCreateFile(void);
DWORD l_ws_IcmpSendEcho(HANDLE handle, ULONG destination, LPVOID data, WORD size, LPVOID options,
                        LPVOID replyBuffer, DWORD replySize, DWORD timeout);
BOOL l_ws_IcmpCloseHandle(HANDLE handle);

/* ---- Resolved hosts ---- */

typedef struct HostEntry {
    char *queryName;
    char *canonicalName;
    char *addressText;
    uint32_t family;
    unsigned char *addressBytes;
    uint32_t addressLength;
} HostEntry;

HostEntry *l_new_host_entry(uint32_t family, const char *queryName, const char *canonicalName,
                            const char *addressText);
void l_set_host_entry_address(HostEntry *entry, const void *socketAddress, int length,
                              uint32_t family);
void l_free_host_entry(HostEntry *entry);
const char *l_host_entry_query_name(const HostEntry *entry);
const char *l_host_entry_canonical_name(const HostEntry *entry);
const char *l_host_entry_address_text(const HostEntry *entry);

int l_local_ipv4_text(const char *name, char *out, int32_t size);
int l_local_ipv6_text(const char *name, char *out, int32_t size);
HostEntry *l_resolve_host(uint32_t flags, const char *name);
HostEntry *l_resolve_host_full(uint32_t flags, const char *name, int32_t ipv4Only);
HostEntry *l_resolve_this_host(uint32_t flags);
HostEntry *l_resolve_host_reverse(const char *name);
int l_is_local_address(uint32_t flags, const char *address);
int l_name_is_local(uint32_t flags, const char *name);
int l_reverse_lookup_name(const char *name, char *out);
int l_socket_address_text(SOCKET s, char *out);
const char *l_system_error_text(int code);
int l_ipv6_only_setting(void);
void l_resolve_warning(uint32_t flags, const char *format, const char *name);
int l_gethostname(char *buffer, int length);
/* This machine's host name in UTF-8: 0, or -1 for no buffer, no room or no name. */
int l_host_name_utf8(char *buffer, int size);

/* ---- Address texts ---- */

#define L_AF_INET 2
#define L_AF_INET6 23

const char *l_inet_ntop(int family, const void *address, char *out, uint32_t size);
int l_inet_pton(int family, const char *text, void *out);
const char *l_inet_ntop4(const unsigned char *address, char *out, uint32_t size);
const char *l_inet_ntop6(const unsigned char *address, char *out, uint32_t size);
int l_inet_pton4(const char *text, unsigned char *out);
int l_inet_pton6(const char *text, unsigned char *out);
int l_address_from_text(int family, const char *text, unsigned char *out);
int l_ipv4_from_text(const char *text, unsigned char *out);
/* One part of a dotted IPv4 text, its digits alone, read as inet_addr reads it (a leading 0
   makes it octal): 1 with its value, 0 when inet_addr cannot read it or reads all ones,
   which is no octet either. */
int l_ipv4_part_value(const char *digits, uint32_t *value);
int l_address_to_text(int family, const unsigned char *address, char *out, int32_t size);
int l_is_ipv4_text(const char *text, char *out, int32_t size);
int l_is_ipv6_text(const char *text, char *out, int32_t size);
int l_is_address_text(const char *text);
int l_same_address(const char *a, const char *b);
uint32_t l_ipv4_value(const char *text);
int l_address_hex_text(const char *text, char *out);
int l_address_from_hex_text(const char *hexText, char *out);
uint32_t l_hex8_value(const char *text);
int l_hex_digit_value(int c);
char l_hex_digit_char(uint16_t value);

/* ---- Address patterns ----
   An IPv4 pattern may hold "*" for any part; an IPv6 pattern "*" for a group or for one
   digit of a right-aligned group. Octets and nibbles are signed 16-bit values, -1 for "*". */

#define ADDRESS_PATTERN_SIZE 48   /* buffers of pattern texts and canonical copies */
#define ADDRESS_PAIR_PART_SIZE 61 /* each text of an "IPv4,IPv6" pair and its terminator */
#define IPV4_OCTETS 4
#define IPV6_NIBBLES 32

int l_address_matches(uint32_t flags, const char *address, const char *pattern);
/* A pair of an IPv4 and an IPv6 text joined by a comma, as the address override and an
   address of a pattern test hold it: the run of digits and dots that begins the pair into
   ipv4 and, when a comma follows that run, the run of lowercase hexadecimal digits and colons
   after the comma into ipv6 (each ADDRESS_PAIR_PART_SIZE bytes); what is not read stays
   empty. A run longer than a part holds is not read; without an IPv4 run nothing is. */
void l_split_address_pair(const char *pair, char *ipv4, char *ipv6);
int l_ipv4_pattern_text(const char *text, char *out, int32_t size);
int l_ipv6_pattern_text(const char *text, char *out, int32_t size);
int l_is_address_pattern(const char *text);
int l_ipv4_octets(const char *text, int16_t *octets);
/* 0 for a text of more than four parts, the octets then untouched. */
int l_ipv4_pattern_octets(const char *text, int16_t *octets);
int l_ipv6_nibbles(const char *text, int16_t *nibbles);
/* 0 for a text that is not eight groups of at most four characters, the nibbles then
   untouched. */
int l_ipv6_pattern_nibbles(const char *text, int16_t *nibbles);
/* 0 for a count outside 0..4, the nibbles then untouched. */
int l_hex_group_nibbles(const char *group, int32_t count, int16_t *nibbles);
int l_parts_match(const int16_t *values, const int16_t *patternValues, int32_t count);
int l_host_entry_ipv4_equals(const HostEntry *entry, const int16_t *octets);

/* ---- Seam: the module's system calls, replaceable by tests: "LoadLibraryA",
   "GetProcAddress", "SetErrorMode", "MessageBoxA", "GetActiveWindow", "SetHandleInformation",
   "getaddrinfo", "freeaddrinfo", "getnameinfo", "FormatMessageA", "inet_addr", "inet_ntoa".
   l_sock_set_system_call hands every name to the rows of the binding, the resolver and the
   address texts, each of which has a setter of its own. ---- */

int32_t l_sock_set_system_call(const char *name, CmnSysCallFn fn);
int32_t l_sock_bind_set_system_call(const char *name, CmnSysCallFn fn);
int32_t l_sock_resolve_set_system_call(const char *name, CmnSysCallFn fn);
int32_t l_sock_text_set_system_call(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
