/* A resolver that answers every name with the same addresses, in place of the system's:
   tests of this machine's own addresses never depend on the machine or the network. */
#ifndef TESTS_SUPPORT_FAKE_RESOLVER_H
#define TESTS_SUPPORT_FAKE_RESOLVER_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "idlib/sock/l_sock.h"

namespace fakeresolver {

struct Address {
    int family; /* AF_INET or AF_INET6 */
    std::string text;
};

struct State {
    std::vector<Address> addresses; /* none: every lookup fails */
    std::string canonical;
    int lookups = 0;
    int outstanding = 0;
};

inline State &state()
{
    static State s;
    return s;
}

/* Ignores the name and service and builds one entry per configured address whose family the hints
   allow, in configured order. With addresses {IPv4, IPv6} and hints AF_INET the list has one
   entry; when nothing matches, *out stays null and the answer is WSAHOST_NOT_FOUND. */
inline int WSAAPI getAddrInfo(const char *, const char *, const addrinfo *hints, addrinfo **out)
{
    State &s = state();
    s.lookups++;
    *out = NULL;
    /* tail always points at the link to fill next, first *out and then each entry's ai_next, so
       entries keep the configured order in one pass. */
    addrinfo **tail = out;
    for (const Address &a : s.addresses) {
        if (hints != NULL && hints->ai_family != AF_UNSPEC && hints->ai_family != a.family)
            continue;
        addrinfo *ai = (addrinfo *)calloc(1, sizeof *ai);
        /* A sockaddr_in6 is allocated for either family because it is large enough to hold a
           sockaddr_in; ai_addrlen records the size actually used. */
        sockaddr_in6 *sa = (sockaddr_in6 *)calloc(1, sizeof *sa);
        ai->ai_family = a.family;
        ai->ai_addr = (sockaddr *)sa;
        if (a.family == AF_INET) {
            sockaddr_in *v4 = (sockaddr_in *)sa;
            v4->sin_family = AF_INET;
            l_inet_pton(L_AF_INET, a.text.c_str(), &v4->sin_addr);
            ai->ai_addrlen = sizeof *v4;
        } else {
            sa->sin6_family = AF_INET6;
            l_inet_pton(L_AF_INET6, a.text.c_str(), &sa->sin6_addr);
            ai->ai_addrlen = sizeof *sa;
        }
        /* Each entry gets its own copy of the canonical name for freeAddrInfo to free; an empty
           canonical name leaves it null. */
        ai->ai_canonname = s.canonical.empty() ? NULL : _strdup(s.canonical.c_str());
        *tail = ai;
        tail = &ai->ai_next;
        /* Counted per entry, not per list. */
        s.outstanding++;
    }
    return *out != NULL ? 0 : WSAHOST_NOT_FOUND;
}

/* Frees each entry's name, address and the entry itself, lowering outstanding once per entry; a
   null list does nothing. */
inline void WSAAPI freeAddrInfo(addrinfo *ai)
{
    while (ai != NULL) {
        addrinfo *next = ai->ai_next;
        free(ai->ai_canonname);
        free(ai->ai_addr);
        free(ai);
        state().outstanding--;
        ai = next;
    }
}

inline int WSAAPI getNameInfo(const sockaddr *sa, socklen_t, char *host, DWORD hostLength, char *,
                              DWORD, int)
{
    char text[64];
    const void *bytes = sa->sa_family == AF_INET ? (const void *)&((sockaddr_in *)sa)->sin_addr
                                                 : (const void *)&((sockaddr_in6 *)sa)->sin6_addr;
    l_inet_ntop(sa->sa_family == AF_INET ? L_AF_INET : L_AF_INET6, bytes, text, sizeof text);
    if (strlen(text) + 1 > hostLength)
        return WSAEFAULT;
    memcpy(host, text, strlen(text) + 1);
    return 0;
}

/* This machine resolves to the given addresses (none: it does not resolve). */
inline void Install(std::vector<Address> addresses, const char *canonical = "")
{
    /* Replaces the earlier addresses and canonical name but keeps the lookups and outstanding
       counts. */
    state().addresses = addresses;
    state().canonical = canonical;
    l_sock_set_system_call("getaddrinfo", (CmnSysCallFn)&getAddrInfo);
    l_sock_set_system_call("freeaddrinfo", (CmnSysCallFn)&freeAddrInfo);
    l_sock_set_system_call("getnameinfo", (CmnSysCallFn)&getNameInfo);
}

} /* namespace fakeresolver */

#endif
