/* Ethernet address collection: adapter addresses as host-ID records, with a process-wide
   120-second cache. The cache and the address tables are shared by the jobs of every thread
   under one lock. Internal to the identification library; plain C declarations. */
#ifndef L_ETHER_H
#define L_ETHER_H

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Job;

#define ETHER_MAX_ADDRESSES 32
#define ETHER_ADDRESS_SIZE 6
#define ETHER_CACHE_SECONDS 120
#define ETHER_TABLE_UNREADABLE (-255)

/* Addresses handed out recently, one set per physical-adapters choice, one shared age. */
typedef struct EtherAddressCache {
    int64_t fillTime;
    uint32_t generalCount;
    unsigned char generalAddresses[ETHER_MAX_ADDRESSES][ETHER_ADDRESS_SIZE];
    uint32_t physicalCount;
    unsigned char physicalAddresses[ETHER_MAX_ADDRESSES][ETHER_ADDRESS_SIZE];
} EtherAddressCache;

/* Distinct addresses of the last successful read of the adapter list. */
typedef struct AdapterAddressTable {
    int32_t count;
    unsigned char addresses[ETHER_MAX_ADDRESSES][ETHER_ADDRESS_SIZE];
} AdapterAddressTable;

/* Fills the job's head record (job->hostIds) with the first address and appends one record
   per further address: 1, or 0 with the head untouched when no address is known. */
int l_collect_ether_addresses(struct Job *job);
int l_adapter_ether_addresses(struct Job *job);
/* Reads the adapter list into the table of that choice: 0, or ETHER_TABLE_UNREADABLE. */
int l_adapter_address_table(int physicalOnly);
void l_load_adapter_address_api(void);

/* The module's outside calls, replaceable by tests: "CmnTimeSeconds", "LoadLibraryA",
   "GetProcAddress", "FreeLibrary", "CreateMutexA", "GetLastError", "WaitForSingleObject",
   "ReleaseMutex", "CloseHandle", "GetCurrentProcessId", "CmnGetNetIfData",
   "CmnFreeNetIfData". */
int32_t l_ether_set_system_call(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
