/* Stand-ins for the adapter module's system calls and collaborators: a WMI result set, an
   adapter class key with per-adapter permanent addresses, and the resolver. */
#ifndef TESTS_ADAPTER_FAKES_H
#define TESTS_ADAPTER_FAKES_H

#include "platform.h"
#include "platform/adapter/cmn_adapter_int.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

/* Routes the named system call of the adapter module to a fake. Because ASSERT_EQ returns on
   failure, it can only be used inside functions returning void, such as the install helpers below. */
#define SEAM(name, fn) ASSERT_EQ(0, CmnAdapterSetSystemCall(name, (CmnSysCallFn)(fn)))
/* Same as SEAM but for the collaborator table, which holds the module's WMI helpers rather than
   operating-system calls. */
#define COLLABORATOR(name, fn) ASSERT_EQ(0, CmnAdapterSetCollaborator(name, (CmnSysCallFn)(fn)))

/* ---- WMI ----------------------------------------------------------------------------------- */

struct FakeWmiObject {
    /* Answered for the "Index" property; the tests expect listed adapters to be named by it and
       address lookups to find the object by it. */
    int index;
    const char *mac;   /* null: property missing */
    const char *pnp;   /* null: property missing */
    int physicalKnown; /* 0: "PhysicalAdapter" cannot be read */
    int physical;      /* -1 true, 0 false */
    /* Answered for "IPAddress". An empty list makes that read fail rather than return zero
       entries. */
    std::vector<std::string> ipAddresses;
};

/* One query result shared by every fake WMI call. Tests fill objects and the failure switches,
   then inspect creates and queries afterwards. */
struct FakeWmi {
    std::vector<FakeWmiObject> objects;
    /* Non-zero makes fakeWmiCreate return null, so the module cannot open a WMI session at all. */
    int createFails = 0;
    /* Non-zero makes every query fail, though the query text is still recorded in queries. */
    int queryFails = 0;
    /* Counts create calls, failed ones included, so a test can tell whether a listing went to WMI
       or was answered from the cache. */
    int creates = 0;
    std::vector<std::string> queries;
    /* Index of the object that the property reads answer for; -1 before the first fakeWmiNext of a
       query. */
    int cursor = -1;
};

/* Inline variables give one instance across every test file that includes this header. The state
   carries over between tests unless a test resets it. */
inline FakeWmi g_wmi;
/* Only its address is used, as the non-null handle that fakeWmiCreate hands out. */
inline CmnWmi g_wmiHandle;

inline CmnWmi *fakeWmiCreate(CmnErrSink *)
{
    g_wmi.creates++;
    return g_wmi.createFails ? nullptr : &g_wmiHandle;
}
inline void fakeWmiDestroy(CmnWmi *) {}
inline int32_t fakeWmiExecQuery(CmnWmi *, const char *query, CmnErrSink *)
{
    g_wmi.queries.push_back(query);
    /* Each query restarts the walk, so a repeated query sees the objects from the first one again. */
    g_wmi.cursor = -1;
    return g_wmi.queryFails ? -1 : 0;
}
/* Advances before reporting a row. With two objects the calls return 1 (cursor 0), then 1 (cursor
   1), then 0 with the cursor left at 1. */
inline int32_t fakeWmiNext(CmnWmi *, CmnErrSink *)
{
    if (g_wmi.cursor + 1 >= (int)g_wmi.objects.size())
        return 0;
    g_wmi.cursor++;
    return 1;
}
/* Valid only after fakeWmiNext has returned 1 for the current query; at cursor -1 the index is out
   of range. */
inline const FakeWmiObject &currentObject()
{
    return g_wmi.objects[g_wmi.cursor];
}
/* Answers only three names, and "Name" always reads as the same text. The strdup copy is handed to
   the caller to own. */
inline int32_t fakeWmiGetString(CmnWmi *, const char *name, char **out)
{
    const FakeWmiObject &o = currentObject();
    std::string prop = name;
    const char *value = prop == "MACAddress"    ? o.mac
                        : prop == "PNPDeviceID" ? o.pnp
                        : prop == "Name"        ? "Fake adapter"
                                                : nullptr;
    if (value == nullptr)
        return -1;
    *out = strdup(value);
    return 0;
}
/* The output is set to all ones before any check, so a caller that reads it after a failed call
   gets that value rather than whatever it held. */
inline int32_t fakeWmiGetUInt(CmnWmi *, const char *name, uint32_t *out)
{
    *out = 0xFFFFFFFFu;
    if (std::string(name) != "Index")
        return -1;
    *out = (uint32_t)currentObject().index;
    return 0;
}
inline int32_t fakeWmiGetBool(CmnWmi *, const char *name, int32_t *out)
{
    *out = 0;
    const FakeWmiObject &o = currentObject();
    if (std::string(name) == "PhysicalAdapter") {
        if (!o.physicalKnown)
            return -1;
        *out = o.physical;
        return 0;
    }
    /* Every object reads as enabled, with the same -1 true value that PhysicalAdapter uses. */
    if (std::string(name) == "NetEnabled") {
        *out = -1;
        return 0;
    }
    return -1;
}
inline int32_t fakeWmiGetStringArray(CmnWmi *, const char *name, char ***out)
{
    const FakeWmiObject &o = currentObject();
    if (std::string(name) != "IPAddress" || o.ipAddresses.empty())
        return -1;
    char **list = (char **)calloc(o.ipAddresses.size() + 1, sizeof(char *));
    for (size_t i = 0; i < o.ipAddresses.size(); i++)
        list[i] = strdup(o.ipAddresses[i].c_str());
    *out = list;
    return (int32_t)o.ipAddresses.size();
}

/* Changes only the collaborator table, not g_wmi's contents, so tests still set objects and
   switches themselves. */
inline void installFakeWmi()
{
    COLLABORATOR("CmnWmiCreate", fakeWmiCreate);
    COLLABORATOR("CmnWmiDestroy", fakeWmiDestroy);
    COLLABORATOR("CmnWmiExecQuery", fakeWmiExecQuery);
    COLLABORATOR("CmnWmiNext", fakeWmiNext);
    COLLABORATOR("CmnWmiGetString", fakeWmiGetString);
    COLLABORATOR("CmnWmiGetUInt", fakeWmiGetUInt);
    COLLABORATOR("CmnWmiGetBool", fakeWmiGetBool);
    COLLABORATOR("CmnWmiGetStringArray", fakeWmiGetStringArray);
}

/* ---- adapter class key and device queries --------------------------------------------------- */

struct FakeRegAdapter {
    /* Key name under the class key. The adapter's position in the vector gives its handle through
       subkeyHandle. */
    std::string subkey;
    const char *guid;         /* "NetCfgInstanceId"; null: missing */
    const char *deviceId;     /* "DeviceInstanceID"; null: missing */
    const char *busType;      /* "BusType"; null: missing */
    const unsigned char *mac; /* permanent address; null: the query fails */
    int dosDeviceMissing;     /* QueryDosDeviceA answers ERROR_FILE_NOT_FOUND */
};

/* Registry and device state for the registry path; tests reset it by assigning FakeReg(). */
struct FakeReg {
    std::vector<FakeRegAdapter> adapters;
    int classKeyFails = 0;
    /* The value fakeGetLastError reports. Only the DOS device fakes set it. */
    DWORD lastError = 0;
    DWORD queryDosError = 0; /* non-zero: QueryDosDeviceA fails with it for every device */
    int defineFails = 0;
    /* Every name passed to QueryDosDeviceA, in call order, failed queries included. */
    std::vector<std::string> queriedDevices;
    /* Flags of every DefineDosDeviceA call in call order, whether the call failed or not. */
    std::vector<DWORD> defineFlags;
    /* Raised by each successful CreateFileA and lowered by each CloseHandle, so zero after a
       listing means every device handle was closed. */
    int openHandles = 0;
    /* Raised by each successful RegOpenKeyExA and lowered by each RegCloseKey, so zero after a
       listing means every key was closed. */
    int openKeys = 0;
};

inline FakeReg g_reg;
/* Handle returned for the class key. It lies below the subkey base, so fakeRegQueryValueExA maps
   it to no adapter. */
inline HKEY const CLASS_KEY = (HKEY)(uintptr_t)0x5000;

/* Handle of the i-th adapter's subkey. fakeRegQueryValueExA subtracts the same base, so i = 2
   gives 0x6002 and maps back to 2. */
inline HKEY subkeyHandle(size_t i)
{
    return (HKEY)(uintptr_t)(0x6000 + i);
}

inline LONG WINAPI fakeRegOpenKeyExA(HKEY parent, LPCSTR name, DWORD, REGSAM, PHKEY out)
{
    /* Under HKEY_LOCAL_MACHINE only a path containing that class GUID opens. Any other path, or a
       set classKeyFails, gives ERROR_FILE_NOT_FOUND. */
    if (parent == HKEY_LOCAL_MACHINE) {
        if (g_reg.classKeyFails ||
            std::string(name).find("{4D36E972-E325-11CE-BFC1-08002BE10318}") == std::string::npos)
            return ERROR_FILE_NOT_FOUND;
        g_reg.openKeys++;
        *out = CLASS_KEY;
        return ERROR_SUCCESS;
    }
    /* Subkeys open only below CLASS_KEY and only by exact name. If two adapters share a name, the
       first one wins. */
    for (size_t i = 0; i < g_reg.adapters.size(); i++) {
        if (parent == CLASS_KEY && g_reg.adapters[i].subkey == name) {
            g_reg.openKeys++;
            *out = subkeyHandle(i);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}
/* Ignores the key and fills only the subkey count and the longest name's length without
   terminator, e.g. 10 for "Properties". Both of those pointers must be non-null. */
inline LONG WINAPI fakeRegQueryInfoKeyA(HKEY, LPSTR, LPDWORD, LPDWORD, LPDWORD subkeys,
                                        LPDWORD longest, LPDWORD, LPDWORD, LPDWORD, LPDWORD,
                                        LPDWORD, PFILETIME)
{
    DWORD max = 0;
    for (const FakeRegAdapter &a : g_reg.adapters)
        max = a.subkey.size() > max ? (DWORD)a.subkey.size() : max;
    *subkeys = (DWORD)g_reg.adapters.size();
    *longest = max;
    return ERROR_SUCCESS;
}
inline LONG WINAPI fakeRegEnumKeyExA(HKEY, DWORD index, LPSTR name, LPDWORD size, LPDWORD, LPSTR,
                                     LPDWORD, PFILETIME)
{
    /* at() throws for an index past the list, so the caller must stay below the count
       fakeRegQueryInfoKeyA reported. */
    const std::string &s = g_reg.adapters.at(index).subkey;
    /* The buffer must hold the name and its terminator. On success the size becomes the length
       without the terminator. */
    if (s.size() + 1 > *size)
        return ERROR_MORE_DATA;
    strcpy(name, s.c_str());
    *size = (DWORD)s.size();
    return ERROR_SUCCESS;
}
/* Like the real call, a text stored without a terminator comes back without one; bytes
   beyond the value are left as garbage (here 'Z') up to the size the caller offered. A value
   too long for the buffer fails, leaving the buffer full of the value's first bytes. */
inline LONG WINAPI fakeRegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                                        LPDWORD size)
{
    /* Reverses subkeyHandle. CLASS_KEY, or any handle below the base, wraps to a huge index and
       reads as missing. */
    size_t i = (size_t)((uintptr_t)key - 0x6000);
    if (i >= g_reg.adapters.size())
        return ERROR_FILE_NOT_FOUND;
    const FakeRegAdapter &a = g_reg.adapters[i];
    std::string n = name;
    const char *value = n == "NetCfgInstanceId"   ? a.guid
                        : n == "DeviceInstanceID" ? a.deviceId
                        : n == "BusType"          ? a.busType
                        : n == "DriverDesc"       ? "Fake driver"
                                                  : nullptr;
    if (value == nullptr)
        return ERROR_FILE_NOT_FOUND;
    size_t length = strlen(value);
    /* Only a value strictly longer than the buffer fails. A value of exactly the buffer's length
       fits, with no room for a terminator. */
    if (length > *size) {
        memcpy(data, value, *size);
        return ERROR_MORE_DATA;
    }
    memset(data, 'Z', *size);
    memcpy(data, value, length);
    *size = (DWORD)length;
    /* The type is reported only on success, and always as REG_SZ, BusType included. */
    if (type)
        *type = REG_SZ;
    return ERROR_SUCCESS;
}
inline LONG WINAPI fakeRegCloseKey(HKEY)
{
    /* Lowers the count for any handle, CLASS_KEY included, so balanced opens and closes bring
       openKeys back to zero. */
    g_reg.openKeys--;
    return ERROR_SUCCESS;
}
/* Returns a pointer into g_reg.adapters that stays valid until that vector changes. Adapters
   without a GUID never match. */
inline const FakeRegAdapter *adapterByGuid(const std::string &guid)
{
    for (const FakeRegAdapter &a : g_reg.adapters)
        if (a.guid && guid == a.guid)
            return &a;
    return nullptr;
}
inline DWORD WINAPI fakeQueryDosDeviceA(LPCSTR name, LPSTR target, DWORD)
{
    /* The name is recorded before any failure check, so queriedDevices lists failed queries as
       well. */
    g_reg.queriedDevices.push_back(name);
    const FakeRegAdapter *a = adapterByGuid(name);
    /* A set queryDosError overrides every per-adapter setting. */
    if (g_reg.queryDosError) {
        g_reg.lastError = g_reg.queryDosError;
        return 0;
    }
    if (a == nullptr || a->dosDeviceMissing) {
        g_reg.lastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    /* The returned 10 is the target's nine characters plus its terminator. */
    strcpy(target, "\\Device\\x");
    return 10;
}
inline BOOL WINAPI fakeDefineDosDeviceA(DWORD flags, LPCSTR, LPCSTR)
{
    g_reg.defineFlags.push_back(flags);
    if (g_reg.defineFails) {
        g_reg.lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    return TRUE;
}
inline HANDLE WINAPI fakeCreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                     HANDLE)
{
    std::string n = name;
    if (n.rfind("\\\\.\\", 0) != 0)
        return INVALID_HANDLE_VALUE;
    const FakeRegAdapter *a = adapterByGuid(n.substr(4));
    if (a == nullptr)
        return INVALID_HANDLE_VALUE;
    g_reg.openHandles++;
    /* The handle is the adapter record itself, which fakeDeviceIoControl casts back. It stays
       valid only while g_reg.adapters is unchanged. */
    return (HANDLE)a;
}
inline BOOL WINAPI fakeDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                       LPVOID out, DWORD outSize, LPDWORD returned, LPOVERLAPPED)
{
    const FakeRegAdapter *a = (const FakeRegAdapter *)device;
    /* Answers only the one control code and four-byte input value shown, with room for at least
       six bytes. Any other request, or an adapter without a permanent address, fails. */
    if (code != 0x170002 || inSize != 4 || *(DWORD *)in != 0x01010101 || outSize < 6 ||
        a->mac == nullptr)
        return FALSE;
    memcpy(out, a->mac, 6);
    *returned = 6;
    return TRUE;
}
inline BOOL WINAPI fakeCloseHandle(HANDLE)
{
    g_reg.openHandles--;
    return TRUE;
}
inline DWORD WINAPI fakeGetLastError()
{
    return g_reg.lastError;
}

/* Installs into the system call table only; g_reg itself is not reset here. */
inline void installFakeRegistry()
{
    SEAM("RegOpenKeyExA", fakeRegOpenKeyExA);
    SEAM("RegQueryInfoKeyA", fakeRegQueryInfoKeyA);
    SEAM("RegEnumKeyExA", fakeRegEnumKeyExA);
    SEAM("RegQueryValueExA", fakeRegQueryValueExA);
    SEAM("RegCloseKey", fakeRegCloseKey);
    SEAM("QueryDosDeviceA", fakeQueryDosDeviceA);
    SEAM("DefineDosDeviceA", fakeDefineDosDeviceA);
    SEAM("CreateFileA", fakeCreateFileA);
    SEAM("DeviceIoControl", fakeDeviceIoControl);
    SEAM("CloseHandle", fakeCloseHandle);
    SEAM("GetLastError", fakeGetLastError);
}

/* ---- reading a list ------------------------------------------------------------------------- */

struct Listed {
    std::string name;
    std::string mac; /* twelve lowercase hex digits */
    /* The kind value as the module reports it; the tests expect 2, 5 or 9. */
    int kind;
    /* Lets EXPECT_EQ compare whole vectors of entries, order included. */
    bool operator==(const Listed &o) const
    {
        return name == o.name && mac == o.mac && kind == o.kind;
    }
};

/* Lets gtest print entries in failure messages, e.g. {4 000000000004 5}. */
inline std::ostream &operator<<(std::ostream &os, const Listed &l)
{
    return os << "{" << l.name << " " << l.mac << " " << l.kind << "}";
}

/* Reads exactly six bytes: {0x00, 0x11, 0x22, 0x33, 0x44, 0x55} gives "001122334455". The
   thirteenth byte holds the terminator. */
inline std::string hex12(const unsigned char *b)
{
    char text[13];
    snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

/* Runs CmnGetNetIfData and turns the list into values; the count must match the list. */
inline std::vector<Listed> listAdapters(uint32_t flags, int *result = nullptr)
{
    /* A non-null preset lets the null checks below prove that CmnGetNetIfData wrote the pointer,
       both on success and on failure. */
    CmnNetIfData **list = (CmnNetIfData **)(uintptr_t)0x1; /* must be overwritten */
    int n = CmnGetNetIfData(&list, flags, nullptr);
    if (result)
        *result = n;
    std::vector<Listed> out;
    /* A negative result must leave the caller's pointer null. */
    if (n < 0) {
        EXPECT_EQ(nullptr, list);
        return out;
    }
    EXPECT_NE(nullptr, list);
    /* Stops at the null terminator. The p check keeps a null list from being dereferenced once the
       expectation above has failed. */
    for (CmnNetIfData **p = list; p && *p; p++)
        out.push_back({(*p)->name, hex12((*p)->address), (*p)->kind});
    EXPECT_EQ((size_t)n, out.size());
    /* Freeing must also set the caller's pointer to null. */
    CmnFreeNetIfData(&list, nullptr);
    EXPECT_EQ(nullptr, list);
    return out;
}

#endif
