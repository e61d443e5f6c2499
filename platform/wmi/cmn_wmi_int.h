#ifndef CMN_WMI_INT_H
#define CMN_WMI_INT_H

#include <wbemidl.h>

#include "platform.h"
#include "platform/cmn_syscall.h"

typedef int32_t (*CmnWmiGetStringOp)(CmnWmi *wmi, const char *name, char **out);
typedef int32_t (*CmnWmiGetUIntOp)(CmnWmi *wmi, const char *name, uint32_t *out);
typedef int32_t (*CmnWmiGetBoolOp)(CmnWmi *wmi, const char *name, int32_t *out);
typedef int32_t (*CmnWmiGetStringArrayOp)(CmnWmi *wmi, const char *name, char ***out);
typedef int32_t (*CmnWmiExecQueryOp)(CmnWmi *wmi, const char *query, CmnErrSink *sink);
typedef int32_t (*CmnWmiNextOp)(CmnWmi *wmi, CmnErrSink *sink);
typedef int32_t (*CmnWmiResetOp)(CmnWmi *wmi);

/* The object's state and its table of operations; a test replaces a slot to answer for WMI. */
struct CmnWmiState {
    int32_t initResult;
    IWbemClassObject *current;
    IWbemServices *services;
    IEnumWbemClassObject *enumerator;
    CmnWmiGetStringOp getString;
    CmnWmiGetUIntOp getUInt;
    CmnWmiGetBoolOp getBool;
    CmnWmiGetStringArrayOp getStringArray;
    CmnWmiExecQueryOp execQuery;
    CmnWmiNextOp next;
    CmnWmiResetOp reset;
};

/* Rows "CoInitializeEx", "CoUninitialize", "CoInitializeSecurity", "CoCreateInstance" and
   "CoSetProxyBlanket". */
int32_t CmnWmiSetSystemCall(const char *name, CmnSysCallFn fn);

#endif
