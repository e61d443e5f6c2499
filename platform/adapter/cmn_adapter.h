#ifndef CMN_ADAPTER_H
#define CMN_ADAPTER_H

/* Network adapters with their permanent hardware addresses, sorted into physical and virtual
   ones. Plain C declarations: this header is read by C callers too. */

/* Kind bits of a listed adapter; an entry carries 2, 5 or 9. */
#define CMN_NETIF_KIND_PHYSICAL 0x1
#define CMN_NETIF_KIND_VIRTUAL 0x2
#define CMN_NETIF_KIND_BUS 0x4
#define CMN_NETIF_KIND_NO_BUS 0x8

/* Flags of CmnGetNetIfData. Without any of the four low bits every adapter is kept. */
#define CMN_NETIF_PHYSICAL 0x1
#define CMN_NETIF_VIRTUAL 0x2
#define CMN_NETIF_BUS 0x4
#define CMN_NETIF_NO_BUS 0x8
#define CMN_NETIF_REFRESH 0x100
#define CMN_NETIF_USE_WMI 0x10000000

typedef struct CmnNetIfData {
    char *name;             /* owned 17-byte block: the adapter index in decimal */
    unsigned char *address; /* owned 6-byte block: the hardware address */
    int32_t kind;           /* CMN_NETIF_KIND_* bits */
} CmnNetIfData;

/* Hands out a null-terminated array of entries (freed with CmnFreeNetIfData) and returns
   their number, or returns -1 and sets *list to null when the asked-for refresh failed. */
int CmnGetNetIfData(CmnNetIfData ***list, uint32_t flags, CmnErrSink *sink);
int CmnFreeNetIfData(CmnNetIfData ***list, CmnErrSink *sink);

/* Address of the adapter whose decimal index is name, from the cache as it stands: 0 or -1. */
int CmnGetNetIfHwAddress(const char *name, unsigned char *address, CmnErrSink *sink);

/* IP addresses of the adapter whose decimal index is name: 0, or 3 with *list null. */
int CmnGetNetIfIpAddresses(const char *name, char ***list, CmnErrSink *sink);

/* Addresses of host (null: this machine): 0 (a null *list when none was found), 2 or 3. */
int CmnGetNetIpv4AddressList(const char *host, char ***list, CmnErrSink *sink);
int CmnGetNetIpv6AddressList(const char *host, char ***list, CmnErrSink *sink);
void CmnFreeNetIpAddressList(char **list);

#endif
