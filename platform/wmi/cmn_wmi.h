#ifndef CMN_WMI_H
#define CMN_WMI_H

/* One WMI query object per probe: create, query, step through the results, read properties
   of the current result, destroy. Texts handed back are UTF-8 on the heap, freed with free. */

typedef struct CmnWmiState CmnWmiState;

typedef struct CmnWmi {
    CmnWmiState *state;
} CmnWmi;

CmnWmi *CmnWmiCreate(CmnErrSink *sink);
CmnWmi *CmnWmiCreateNamespace(const char *nameSpace, CmnErrSink *sink);
void CmnWmiDestroy(CmnWmi *wmi);

int32_t CmnWmiExecQuery(CmnWmi *wmi, const char *query, CmnErrSink *sink);
int32_t CmnWmiNext(CmnWmi *wmi, CmnErrSink *sink);
int32_t CmnWmiReset(CmnWmi *wmi);

int32_t CmnWmiGetString(CmnWmi *wmi, const char *name, char **out);
int32_t CmnWmiGetUInt(CmnWmi *wmi, const char *name, uint32_t *out);
int32_t CmnWmiGetBool(CmnWmi *wmi, const char *name, int32_t *out);
int32_t CmnWmiGetStringArray(CmnWmi *wmi, const char *name, char ***out);

#endif
