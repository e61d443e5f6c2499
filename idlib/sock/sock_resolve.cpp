/* Host names and addresses through the system resolver. Names are UTF-8 inside the library
   and handed to the resolver in the ANSI code page; canonical names come back the other way. */
#include <stdlib.h>
#include <string.h>

#include "idlib/sock/l_sock.h"
#include "idlib/diag/l_diag.h"
#include "idlib/settings/l_settings.h"
#include "idlib/util/l_sysutil.h"
#include "idlib/util/l_util.h"

// Looks up host names and addresses through the system resolver and packs each result into a
// heap-allocated HostEntry, which the caller must pass to l_free_host_entry. The resolver calls go
// through the s_syscalls table, and the osXxx macros index it by position, so each row must stay
// at the index its macro names. Every lookup turns the UTF-8 name into its ANSI form first, walks
// the answer list to choose one address, and turns the canonical name back into UTF-8. Forward
// resolution picks its family from QVR_IP_PRIORITY and retries the other family once unless one is
// forced. All resolver errors write their text into one static buffer.
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(getaddrinfo),
#define osGetaddrinfo CMN_OS(s_syscalls, 0, getaddrinfo)
    CMN_SYSCALL_ROW(freeaddrinfo),
#define osFreeaddrinfo CMN_OS(s_syscalls, 1, freeaddrinfo)
    CMN_SYSCALL_ROW(getnameinfo),
#define osGetnameinfo CMN_OS(s_syscalls, 2, getnameinfo)
    CMN_SYSCALL_ROW(FormatMessageA),
#define osFormatMessageA CMN_OS(s_syscalls, 3, FormatMessageA)
};

CMN_SYSCALL_SETTER(l_sock_resolve_set_system_call, s_syscalls)

enum { NAME_SIZE = 1025, NAME_LIMIT = 1024, SYSTEM_TEXT_SIZE = 1024, SOCKET_TEXT_SIZE = 48 };

/* Keep resolution warnings out of the diagnostics stream. */
static const uint32_t QUIET_FLAGS = 0x4 | 0x10 | 0x20;

// Each warning has one %s, which l_resolve_warning fills with the UTF-8 name, or with an empty
// string when the name is null.
static const char WARN_V6_LOOKUP[] =
    "WARNING:Hostname to IPv6 address lookup failed for the host %s\n";
static const char WARN_LOOKUP[] =
    "WARNING:Hostname to IPv4 and IPv6 address lookup failed for the host %s\n";
static const char WARN_EMPTY[] = "WARNING:Unknown error getting IPv4/IPv6 addrinfo for host %s\n";
static const char WARN_NO_ADDRESS[] = "WARNING:Valid IPv6 Address not found for host %s\n";

// Shared by every call of l_system_error_text, so each call overwrites the text that the previous
// call returned.
static char s_systemErrorText[SYSTEM_TEXT_SIZE];

int l_gethostname(char *buffer, int length)
{
    // Maps any nonzero Winsock result to -1, so callers only need to test against 0.
    return l_ws_gethostname(buffer, length) == 0 ? 0 : -1;
}

int l_host_name_utf8(char *buffer, int size)
{
    if (buffer == NULL || size <= 0)
        return -1;
    return l_gethostname(buffer, size);
}

const char *l_system_error_text(int code)
{
    s_systemErrorText[0] = '\0';
    // When formatting fails, the buffer is reset to empty, so the caller always gets a string,
    // possibly an empty one.
    if (osFormatMessageA(0x12FF, NULL, (DWORD)code, 0x400, s_systemErrorText, SYSTEM_TEXT_SIZE,
                         NULL) == 0)
        s_systemErrorText[0] = '\0';
    // Keeps the text terminated even when the message fills the whole buffer.
    s_systemErrorText[SYSTEM_TEXT_SIZE - 1] = '\0';
    return s_systemErrorText;
}

int l_ipv6_only_setting(void)
{
    const char *value = l_getenv("QVR_IP_PRIORITY");
    // Only the exact text 6not4 counts here; l_resolve_host_full also reads any value whose
    // integer is 6 as a preference for IPv6, not a restriction.
    return value != NULL && strcmp(value, "6not4") == 0;
}

void l_resolve_warning(uint32_t flags, const char *format, const char *name)
{
    // Any of the quiet bits silences the warning, whatever the diagnostics level.
    if ((flags & QUIET_FLAGS) != 0 || format == NULL)
        return;
    const char *level = l_getenv("NORVIK_DIAGNOSTICS");
    // Only a level whose first character is 1, 2 or 3 prints; an unset or empty variable, or any
    // other value, stays silent.
    if (level == NULL || level[0] < '1' || level[0] > '3')
        return;
    l_diag_printf(format, name != NULL ? name : "");
}

/* ---- HostEntry ---- */

HostEntry *l_new_host_entry(uint32_t family, const char *queryName, const char *canonicalName,
                            const char *addressText)
{
    // calloc leaves every string and the byte pointer null, so l_free_host_entry can free each
    // field whether it was set or not.
    HostEntry *entry = (HostEntry *)calloc(1, sizeof *entry);
    if (entry == NULL)
        return NULL;
    entry->family = family;
    if (queryName != NULL)
        entry->queryName = CmnStrDup(queryName, NULL);
    if (canonicalName != NULL)
        entry->canonicalName = CmnStrDup(canonicalName, NULL);
    // An empty address text is stored as null, not as an empty copy.
    if (addressText != NULL && addressText[0] != '\0')
        entry->addressText = CmnStrDup(addressText, NULL);
    return entry;
}

void l_set_host_entry_address(HostEntry *entry, const void *socketAddress, int length,
                              uint32_t family)
{
    (void)length;
    if (entry == NULL || socketAddress == NULL)
        return;
    const void *bytes;
    uint32_t size;
    if (family == L_AF_INET) {
        bytes = &((const struct sockaddr_in *)socketAddress)->sin_addr;
        size = 4;
    } else if (family == L_AF_INET6) {
        bytes = &((const struct sockaddr_in6 *)socketAddress)->sin6_addr;
        size = 16;
    } else {
        return;
    }
    // Only the 4- or 16-byte address itself is copied out of the socket address; any other family
    // leaves the entry unchanged, and length is never read.
    unsigned char *copy = (unsigned char *)malloc(size);
    if (copy == NULL)
        return;
    memcpy(copy, bytes, size);
    // The old bytes are freed only after the new copy exists, so a failed allocation keeps the
    // earlier address.
    free(entry->addressBytes);
    entry->addressBytes = copy;
    entry->addressLength = size;
}

void l_free_host_entry(HostEntry *entry)
{
    if (entry == NULL)
        return;
    free(entry->queryName);
    free(entry->canonicalName);
    free(entry->addressText);
    free(entry->addressBytes);
    memset(entry, 0, sizeof *entry);
    free(entry);
}

const char *l_host_entry_query_name(const HostEntry *entry)
{
    return entry ? entry->queryName : NULL;
}

const char *l_host_entry_canonical_name(const HostEntry *entry)
{
    return entry ? entry->canonicalName : NULL;
}

const char *l_host_entry_address_text(const HostEntry *entry)
{
    return entry ? entry->addressText : NULL;
}

/* ---- Resolution ---- */

/* A UTF-8 name and its ANSI form for the resolver (the UTF-8 copy when conversion fails). */
typedef struct ResolverName {
    // Sized for NAME_LIMIT characters plus the terminator.
    char utf8[NAME_SIZE];
    // Owned by the struct and released by s_name_free; when conversion fails it is null, and
    // s_name_query then hands over utf8 instead.
    char *ansi;
} ResolverName;

static void s_name_init(ResolverName *rn, const char *name)
{
    // Zeroing first leaves utf8 as an empty string for a null name, and that empty string is what
    // gets resolved.
    memset(rn->utf8, 0, sizeof rn->utf8);
    if (name != NULL)
        l_copy_text(rn->utf8, name, NAME_LIMIT);
    int32_t length = 0;
    rn->ansi = l_utf8_to_ansi(rn->utf8, &length);
}

static const char *s_name_query(const ResolverName *rn)
{
    return rn->ansi != NULL ? rn->ansi : rn->utf8;
}

static void s_name_free(ResolverName *rn)
{
    l_release(rn->ansi);
    rn->ansi = NULL;
}

static int s_lookup(const char *name, int family, int socketType, struct addrinfo **answer)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Asks for canonical names so that s_canonical_name has names to choose from; answer is nulled
    // first so that every path can release it.
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    *answer = NULL;
    return osGetaddrinfo(name, NULL, &hints, answer);
}

static void s_release_answer(struct addrinfo *answer)
{
    if (answer != NULL)
        osFreeaddrinfo(answer);
}

static int s_print_numeric(const struct addrinfo *ai, char *out, int32_t size)
{
    // Writes the numeric host text of one answer entry; 0 means success, as the resolver call
    // reports it.
    return osGetnameinfo(ai->ai_addr, (socklen_t)ai->ai_addrlen, out, (DWORD)size, NULL, 0,
                         NI_NUMERICHOST);
}

static int s_starts_with_nocase(const char *text, const char *prefix)
{
    return _strnicmp(text, prefix, strlen(prefix)) == 0;
}

static int s_local_text(const char *name, char *out, int32_t size, int family)
{
    if (out == NULL || size <= 0)
        return 0;
    ResolverName rn;
    char hostName[NAME_SIZE];
    // A null name stands for this machine's own name.
    if (name == NULL) {
        memset(hostName, 0, sizeof hostName);
        if (l_host_name_utf8(hostName, NAME_LIMIT) != 0)
            return 0;
        name = hostName;
    }
    l_winsock_start(0);
    /* A failed search always leaves out empty, whatever the resolver answered. */
    memset(out, 0, (size_t)size);
    s_name_init(&rn, name);
    struct addrinfo *answer;
    int rc = s_lookup(s_name_query(&rn), family, SOCK_STREAM, &answer);
    int found = 0;
    if (rc == 0 && answer != NULL && family == AF_INET) {
        for (const struct addrinfo *ai = answer; ai != NULL && !found; ai = ai->ai_next) {
            memset(out, 0, (size_t)size);
            if (s_print_numeric(ai, out, size) != 0)
                continue;
            /* The whole loopback block: a host often maps its own name to 127.0.1.1. */
            found = strncmp(out, "127.", 4) != 0 && strcmp(out, "0.0.0.0") != 0;
        }
        if (!found)
            memset(out, 0, (size_t)size);
    } else if (rc == 0 && answer != NULL) {
        // For IPv6, the first entry that is not link-local (fe80) wins, and a print failure ends
        // the search with out empty. Example: the answers fe80::1 and then 2001:db8::5 give
        // 2001:db8::5.
        for (const struct addrinfo *ai = answer; ai != NULL; ai = ai->ai_next) {
            if (s_print_numeric(ai, out, size) != 0) {
                memset(out, 0, (size_t)size);
                break;
            }
            if (!s_starts_with_nocase(out, "fe80"))
                break;
            memset(out, 0, (size_t)size);
        }
        found = out[0] != '\0';
    }
    s_release_answer(answer);
    s_name_free(&rn);
    return found;
}

int l_local_ipv4_text(const char *name, char *out, int32_t size)
{
    return s_local_text(name, out, size, AF_INET);
}

int l_local_ipv6_text(const char *name, char *out, int32_t size)
{
    return s_local_text(name, out, size, AF_INET6);
}

/* The first canonical name that looks like a domain name, else the last entry's. */
static const char *s_canonical_name(const struct addrinfo *answer)
{
    const char *last = NULL;
    for (const struct addrinfo *ai = answer; ai != NULL; ai = ai->ai_next) {
        const char *name = ai->ai_canonname;
        // A name with a dot and no colon is taken as a domain name, and a colon marks an address
        // text. Example: the entries myhost and then myhost.example.org give the second one.
        if (name != NULL && strchr(name, '.') != NULL && strchr(name, ':') == NULL)
            return name;
        last = name;
    }
    return last;
}

/* UTF-8 copy of a resolver text (the unconverted text when conversion fails); free with
   l_release when it differs from the text. */
static char *s_to_utf8(const char *text)
{
    if (text == NULL)
        return NULL;
    int32_t length = 0;
    // May return null, and callers then fall back to the unconverted text.
    return l_ansi_to_utf8(text, &length);
}

static HostEntry *s_build_entry(const char *queryName, const struct addrinfo *answer,
                                const struct addrinfo *chosen, const char *addressText)
{
    const char *canonical = s_canonical_name(answer);
    char *canonicalUtf8 = s_to_utf8(canonical);
    HostEntry *entry = l_new_host_entry((uint32_t)chosen->ai_family, queryName,
                                        canonicalUtf8 ? canonicalUtf8 : canonical, addressText);
    // Released right away, because l_new_host_entry keeps its own copy of the name.
    l_release(canonicalUtf8);
    // The bytes come from the same chosen entry as addressText, so both fields describe one
    // address.
    l_set_host_entry_address(entry, chosen->ai_addr, (int)chosen->ai_addrlen,
                             (uint32_t)chosen->ai_family);
    return entry;
}

HostEntry *l_resolve_host_full(uint32_t flags, const char *name, int32_t ipv4Only)
{
    l_winsock_start(0);
    ResolverName rn;
    s_name_init(&rn, name);
    int family = AF_INET;
    int ipv6Only = 0;
    // With ipv4Only the priority variable is never read, and both lookups stay on AF_INET.
    if (!ipv4Only) {
        const char *priority = l_getenv("QVR_IP_PRIORITY");
        if (priority != NULL) {
            if (strcmp(priority, "6not4") == 0) {
                family = AF_INET6;
                ipv6Only = 1;
            } else if (atoi(priority) == 6) {
                family = AF_INET6;
            }
        }
    }
    struct addrinfo *answer;
    int rc = s_lookup(s_name_query(&rn), family, SOCK_STREAM, &answer);
    // Retries once with the other family unless a family was forced; the first answer list is
    // released before its pointer is reused.
    if ((rc != 0 || answer == NULL) && !ipv4Only && !ipv6Only) {
        s_release_answer(answer);
        family = family == AF_INET6 ? AF_INET : AF_INET6;
        rc = s_lookup(s_name_query(&rn), family, SOCK_STREAM, &answer);
    }
    HostEntry *entry = NULL;
    if (rc != 0) {
        l_resolve_warning(flags, ipv6Only ? WARN_V6_LOOKUP : WARN_LOOKUP, rn.utf8);
        l_system_error_text(rc);
    } else if (answer == NULL) {
        l_resolve_warning(flags, WARN_EMPTY, rn.utf8);
    } else {
        char text[NAME_SIZE];
        char chosenText[NAME_SIZE];
        const struct addrinfo *chosen = NULL;
        int failed = 0;
        for (const struct addrinfo *ai = answer; ai != NULL; ai = ai->ai_next) {
            int printRc = s_print_numeric(ai, text, (int32_t)sizeof text);
            // A print failure abandons the whole answer: the result is null and no warning is
            // given.
            if (printRc != 0) {
                l_system_error_text(printRc);
                failed = 1;
                break;
            }
            int take = 0, stop = 0;
            if (ai->ai_family == AF_INET6 && !s_starts_with_nocase(text, "fe80")) {
                take = 1;
                stop = s_starts_with_nocase(text, "fec0");
            } else if (ai->ai_family == AF_INET && chosen == NULL) {
                take = 1;
                stop = ipv4Only != 0;
            }
            if (take) {
                chosen = ai;
                // chosenText keeps the picked text, because text is overwritten by the next entry.
                memcpy(chosenText, text, sizeof text);
            }
            if (stop)
                break;
        }
        if (!failed && chosen == NULL)
            l_resolve_warning(flags, WARN_NO_ADDRESS, rn.utf8);
        else if (!failed)
            entry = s_build_entry(name, answer, chosen, chosenText);
    }
    s_release_answer(answer);
    s_name_free(&rn);
    return entry;
}

HostEntry *l_resolve_host(uint32_t flags, const char *name)
{
    return l_resolve_host_full(flags, name, 0);
}

HostEntry *l_resolve_this_host(uint32_t flags)
{
    char hostName[NAME_LIMIT];
    memset(hostName, 0, sizeof hostName);
    if (l_host_name_utf8(hostName, NAME_LIMIT) != 0)
        return NULL;
    return l_resolve_host_full(flags, hostName, 0);
}

HostEntry *l_resolve_host_reverse(const char *name)
{
    l_winsock_start(0);
    ResolverName rn;
    s_name_init(&rn, name);
    struct addrinfo *answer;
    // Both families are accepted, and only the first answer entry is used.
    int rc = s_lookup(s_name_query(&rn), AF_UNSPEC, SOCK_STREAM, &answer);
    HostEntry *entry = NULL;
    if (rc != 0) {
        l_system_error_text(rc);
    } else if (answer != NULL) {
        char host[NAME_SIZE];
        memset(host, 0, sizeof host);
        // NI_NOFQDN asks for the short host name, which becomes the entry's query name, while the
        // caller's text is kept as its address text.
        int printRc = osGetnameinfo(answer->ai_addr, (socklen_t)answer->ai_addrlen, host,
                                    (DWORD)sizeof host, NULL, 0, NI_NOFQDN);
        if (printRc != 0) {
            l_system_error_text(printRc);
        } else {
            char *hostUtf8 = s_to_utf8(host);
            const char *canonical = s_canonical_name(answer);
            char *canonicalUtf8 = s_to_utf8(canonical);
            entry = l_new_host_entry((uint32_t)answer->ai_family, hostUtf8 ? hostUtf8 : host,
                                     canonicalUtf8 ? canonicalUtf8 : canonical, name);
            l_set_host_entry_address(entry, answer->ai_addr, (int)answer->ai_addrlen,
                                     (uint32_t)answer->ai_family);
            l_release(hostUtf8);
            l_release(canonicalUtf8);
        }
    }
    s_release_answer(answer);
    s_name_free(&rn);
    return entry;
}

int l_is_local_address(uint32_t flags, const char *address)
{
    if (address == NULL)
        return 0;
    if (strchr(address, ':') != NULL) {
        if (l_same_address(address, "::1"))
            return 1;
    } else if (l_same_address(address, "127.0.0.1") || l_same_address(address, "0.0.0.0")) {
        return 1;
    }
    HostEntry *self = l_resolve_this_host(flags);
    if (self == NULL)
        return 0;
    // Only the one address that l_resolve_host_full picks for this machine is compared.
    int local = l_same_address(address, self->addressText);
    l_free_host_entry(self);
    return local;
}

int l_name_is_local(uint32_t flags, const char *name)
{
    // Resolves the name under the priority rules, then tests the single address it chose.
    HostEntry *entry = l_resolve_host_full(flags, name, 0);
    if (entry == NULL)
        return 0;
    int local = l_is_local_address(flags, entry->addressText);
    l_free_host_entry(entry);
    return local;
}

int l_reverse_lookup_name(const char *name, char *out)
{
    l_winsock_start(0);
    ResolverName rn;
    s_name_init(&rn, name);
    struct addrinfo *answer;
    // Socket type 0 lets the resolver return entries of every socket type.
    int rc = s_lookup(s_name_query(&rn), AF_UNSPEC, 0, &answer);
    if (rc != 0) {
        l_system_error_text(rc);
        s_release_answer(answer);
        s_name_free(&rn);
        return 0;
    }
    // Copies the first entry that getnameinfo can name into out, bounded by NAME_LIMIT. When out
    // is null or no entry can be named, out is left untouched and 1 is still returned.
    for (const struct addrinfo *ai = answer; ai != NULL && out != NULL; ai = ai->ai_next) {
        char host[NAME_LIMIT];
        if (osGetnameinfo(ai->ai_addr, (socklen_t)ai->ai_addrlen, host, (DWORD)sizeof host, NULL, 0,
                          0) == 0) {
            l_copy_bounded(out, host, NAME_LIMIT);
            break;
        }
    }
    s_release_answer(answer);
    s_name_free(&rn);
    return 1;
}

int l_socket_address_text(SOCKET s, char *out)
{
    if (out == NULL)
        return 0;
    out[0] = '\0';
    // A sockaddr_in6 is large enough for either family, and its family field sits where sin_family
    // does, so the family can be read before the type is known.
    struct sockaddr_in6 address;
    memset(&address, 0, sizeof address);
    int length = (int)sizeof address;
    if (l_ws_getsockname(s, (struct sockaddr *)&address, &length) != 0)
        return 0;
    if (address.sin6_family == AF_INET6)
        return l_inet_ntop(L_AF_INET6, &address.sin6_addr, out, SOCKET_TEXT_SIZE) != NULL;
    if (address.sin6_family != AF_INET)
        return 0;
    return l_address_to_text(L_AF_INET,
                             (const unsigned char *)&((struct sockaddr_in *)&address)->sin_addr,
                             out, SOCKET_TEXT_SIZE);
}
