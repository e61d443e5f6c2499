/* The WMI query object: COM set-up, WQL queries and property reads as UTF-8. */
#include <stdlib.h>
#include <string.h>

#include "platform/wmi/cmn_wmi_int.h"

/* ---- Seam ------------------------------------------------------------------------------ */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(CoInitializeEx),
#define osCoInitializeEx CMN_OS(s_syscalls, 0, CoInitializeEx)
    CMN_SYSCALL_ROW(CoUninitialize),
#define osCoUninitialize CMN_OS(s_syscalls, 1, CoUninitialize)
    CMN_SYSCALL_ROW(CoInitializeSecurity),
#define osCoInitializeSecurity CMN_OS(s_syscalls, 2, CoInitializeSecurity)
    CMN_SYSCALL_ROW(CoCreateInstance),
#define osCoCreateInstance CMN_OS(s_syscalls, 3, CoCreateInstance)
    CMN_SYSCALL_ROW(CoSetProxyBlanket),
#define osCoSetProxyBlanket CMN_OS(s_syscalls, 4, CoSetProxyBlanket)
};

// Defines CmnWmiSetSystemCall over s_syscalls; the os* macros reach each row by a fixed index, so
// the rows must keep the order 0 to 4 given beside them.
CMN_SYSCALL_SETTER(CmnWmiSetSystemCall, s_syscalls)

/* ---- Text conversion --------------------------------------------------------------------- */

#define WMI_ARRAY_TEXT_SIZE 260

static int32_t s_wmiToBstr(const char *text, BSTR *out)
{
    // A null text leaves *out untouched and returns 0, the same count an empty text gives, so
    // callers test *out rather than the count.
    if (text == NULL) {
        return 0;
    }
    int bytes = (int)CmnStrLen(text, NULL);
    // Converts from the ANSI code page, not UTF-8; this first call only measures in UTF-16 units,
    // and a failed conversion measures 0.
    int units = bytes > 0 ? MultiByteToWideChar(CP_ACP, 0, text, bytes, NULL, 0) : 0;
    // SysAllocStringLen reserves one unit beyond units for the terminator, so converted[units] is
    // in bounds; with a NULL source the contents start undefined, hence the explicit terminator
    // below.
    BSTR converted = SysAllocStringLen(NULL, (UINT)units);
    if (converted == NULL) {
        return 0;
    }
    if (units > 0) {
        MultiByteToWideChar(CP_ACP, 0, text, bytes, converted, units);
    }
    converted[units] = 0;
    *out = converted;
    return units;
}

static int32_t s_wmiBstrToUtf8(const wchar_t *text, char *buffer, int32_t size)
{
    if (text == NULL) {
        return 0;
    }
    // With length -1 the count includes the terminating zero, and a NULL buffer with size 0 only
    // measures; a buffer too small gives 0, which s_wmiArrayText uses to detect an overlong text.
    return WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, NULL, NULL);
}

static int32_t s_wmiGetVariant(IWbemClassObject *object, const char *name, VARIANT *variant)
{
    BSTR wideName = NULL;
    s_wmiToBstr(name, &wideName);
    if (wideName == NULL) {
        return -1;
    }
    HRESULT hr = object->Get(wideName, 0, variant, NULL, NULL);
    SysFreeString(wideName);
    return SUCCEEDED(hr) ? 0 : -1;
}

/* ---- Operations -------------------------------------------------------------------------- */

static CmnWmiState *s_wmiState(CmnWmi *wmi)
{
    return wmi != NULL ? wmi->state : NULL;
}

/* The named property of the current result object into value, when a getter has everything
   it needs and the property has the wanted type: 0, and the caller clears value; otherwise
   -1 with value empty. */
static int32_t s_wmiReadProperty(CmnWmi *wmi, const char *name, const void *out, VARTYPE type,
                                 VARIANT *value)
{
    VariantInit(value);
    CmnWmiState *state = s_wmiState(wmi);
    // out is only tested for NULL here and never written; each getter writes it itself after a
    // match.
    if (state == NULL || state->current == NULL || name == NULL || out == NULL) {
        return -1;
    }
    // The type must match exactly: an unset property (VT_NULL), or one held as another type such
    // as VT_UI4 where VT_I4 is wanted, fails and is cleared.
    if (s_wmiGetVariant(state->current, name, value) == 0 && V_VT(value) == type) {
        return 0;
    }
    VariantClear(value);
    return -1;
}

static int32_t s_wmiGetString(CmnWmi *wmi, const char *name, char **out)
{
    VARIANT value;
    if (s_wmiReadProperty(wmi, name, out, VT_BSTR, &value) != 0) {
        return -1;
    }
    int32_t result = -1;
    if (V_BSTR(&value) != NULL) {
        // size counts the terminator, e.g. 4 for L"abc", and calloc adds a spare zero byte; *out
        // is set only when the second conversion succeeds, and a NULL BSTR also gives -1.
        int32_t size = s_wmiBstrToUtf8(V_BSTR(&value), NULL, 0);
        char *text = size > 0 ? (char *)calloc((size_t)size + 1, 1) : NULL;
        if (text != NULL && s_wmiBstrToUtf8(V_BSTR(&value), text, size) > 0) {
            *out = text;
            result = 0;
        } else {
            free(text);
        }
    }
    VariantClear(&value);
    return result;
}

static int32_t s_wmiGetUInt(CmnWmi *wmi, const char *name, uint32_t *out)
{
    // The sentinel is written first so every failure leaves it in *out; a VT_I4 value of -1 also
    // reads as 0xFFFFFFFF, told apart only by the return of 0.
    if (out != NULL) {
        *out = 0xFFFFFFFFu;
    }
    VARIANT value;
    if (s_wmiReadProperty(wmi, name, out, VT_I4, &value) != 0) {
        return -1;
    }
    *out = (uint32_t)V_I4(&value);
    VariantClear(&value);
    return 0;
}

static int32_t s_wmiGetBool(CmnWmi *wmi, const char *name, int32_t *out)
{
    if (out != NULL) {
        *out = 0;
    }
    VARIANT value;
    if (s_wmiReadProperty(wmi, name, out, VT_BOOL, &value) != 0) {
        return -1;
    }
    *out = V_BOOL(&value) != 0 ? -1 : 0;
    VariantClear(&value);
    return 0;
}

/* One array element as UTF-8 of at most 259 bytes: a null element gives an empty text, a
   longer one is cut before the first character that does not fit whole. */
static void s_wmiArrayText(const wchar_t *element, char *buffer)
{
    buffer[0] = 0;
    // Fast path: a text whose UTF-8 with its terminator fits in 260 bytes converts straight into
    // buffer; an overlong one makes the conversion return 0 and falls through.
    if (element == NULL || s_wmiBstrToUtf8(element, buffer, WMI_ARRAY_TEXT_SIZE) > 0) {
        return;
    }
    int32_t size = s_wmiBstrToUtf8(element, NULL, 0);
    char *whole = size > 0 ? (char *)malloc((size_t)size) : NULL;
    if (whole != NULL && s_wmiBstrToUtf8(element, whole, size) > 0) {
        int32_t cut = WMI_ARRAY_TEXT_SIZE - 1;
        // Steps back over continuation bytes (10xxxxxx) so the cut lands on a lead byte; a
        // four-byte character starting at 257 makes whole[259] and whole[258] continuations, cut
        // becomes 257, and 257 bytes are kept.
        while (cut > 0 && ((unsigned char)whole[cut] & 0xC0) == 0x80) {
            cut--;
        }
        memcpy(buffer, whole, (size_t)cut);
        buffer[cut] = 0;
    } else {
        // The failed fast conversion may have left partial bytes in buffer, so it is emptied again
        // when the whole text cannot be converted either.
        buffer[0] = 0;
    }
    free(whole);
}

static void s_wmiFreeList(char **list, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        // Entries come from CmnStrDup and go to CmnFree; the array itself came from calloc or
        // realloc and goes to free.
        CmnFree(list[i]);
    }
    free(list);
}

static int32_t s_wmiGetStringArray(CmnWmi *wmi, const char *name, char ***out)
{
    VARIANT value;
    if (s_wmiReadProperty(wmi, name, out, VT_ARRAY | VT_BSTR, &value) != 0) {
        return -1;
    }
    // One slot is kept spare for the closing NULL by growing whenever count reaches capacity - 1:
    // with three elements capacity goes 2 then 4, and the NULL lands in list[3].
    int32_t capacity = 2;
    char **list = (char **)calloc((size_t)capacity, sizeof *list);
    if (list == NULL || V_ARRAY(&value) == NULL) {
        VariantClear(&value);
        free(list);
        return -1;
    }
    SAFEARRAY *array = V_ARRAY(&value);
    LONG lower = 0;
    LONG upper = -1;
    BSTR *elements = NULL;
    // Only the first dimension is read; an empty array has upper below lower, so the loop never
    // runs.
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)) ||
        FAILED(SafeArrayAccessData(array, (void **)&elements))) {
        VariantClear(&value);
        free(list);
        return -1;
    }
    int32_t count = 0;
    int failed = 0;
    char buffer[WMI_ARRAY_TEXT_SIZE];
    for (LONG i = lower; i <= upper && !failed; i++) {
        // Elements are indexed from zero whatever the lower bound, and each is cut to at most 259
        // bytes before being duplicated.
        s_wmiArrayText(elements[i - lower], buffer);
        if (count >= capacity - 1) {
            char **grown = (char **)realloc(list, (size_t)capacity * 2 * sizeof *list);
            if (grown == NULL) {
                failed = 1;
                break;
            }
            list = grown;
            capacity *= 2;
        }
        // A failed duplicate leaves list[count] NULL and uncounted, so the cleanup frees exactly
        // the strings made so far.
        list[count] = CmnStrDup(buffer, NULL);
        if (list[count] == NULL) {
            failed = 1;
            break;
        }
        count++;
    }
    // The data is unlocked before VariantClear, since a locked SAFEARRAY cannot be destroyed.
    SafeArrayUnaccessData(array);
    VariantClear(&value);
    if (failed) {
        s_wmiFreeList(list, count);
        return -1;
    }
    list[count] = NULL;
    // An empty property returns 0 with *out untouched and nothing allocated; otherwise the result
    // is the element count and *out a NULL-terminated list.
    if (count == 0) {
        free(list);
        return 0;
    }
    *out = list;
    return count;
}

static int32_t s_wmiExecQuery(CmnWmi *wmi, const char *query, CmnErrSink *sink)
{
    CmnWmiState *state = s_wmiState(wmi);
    if (state == NULL) {
        return -1;
    }
    if (query == NULL || state->services == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return -1;
    }
    BSTR language = SysAllocString(L"WQL");
    BSTR text = NULL;
    s_wmiToBstr(query, &text);
    IEnumWbemClassObject *enumerator = NULL;
    // hr starts as E_OUTOFMEMORY so a failed BSTR allocation goes down the same COM error path
    // with that code.
    HRESULT hr = E_OUTOFMEMORY;
    if (language != NULL && text != NULL) {
        hr = state->services->ExecQuery(language, text, 0, NULL, &enumerator);
    }
    SysFreeString(language);
    SysFreeString(text);
    // Until here the previous enumerator and current row are untouched, so a failed query leaves
    // the old result set readable.
    if (FAILED(hr) || enumerator == NULL) {
        if (enumerator != NULL) {
            enumerator->Release();
        }
        CMN_REPORT(sink, CMN_ERR_COM, hr);
        return -1;
    }
    /* The current object belongs to the result set being replaced. */
    if (state->current != NULL) {
        state->current->Release();
        state->current = NULL;
    }
    if (state->enumerator != NULL) {
        state->enumerator->Release();
    }
    state->enumerator = enumerator;
    return 0;
}

static int32_t s_wmiNext(CmnWmi *wmi, CmnErrSink *sink)
{
    (void)sink;
    CmnWmiState *state = s_wmiState(wmi);
    if (state == NULL) {
        return 0;
    }
    // The current row is released first, so after a 0 result no row is current and every getter
    // returns -1.
    if (state->current != NULL) {
        state->current->Release();
        state->current = NULL;
    }
    if (state->enumerator == NULL) {
        return 0;
    }
    IWbemClassObject *object = NULL;
    ULONG returned = 0;
    // WBEM_INFINITE blocks until a row or the end arrives; the HRESULT is not checked, only
    // whether exactly one object came back.
    state->enumerator->Next(WBEM_INFINITE, 1, &object, &returned);
    if (returned != 1 || object == NULL) {
        if (object != NULL) {
            object->Release();
        }
        return 0;
    }
    state->current = object;
    return 1;
}

static int32_t s_wmiReset(CmnWmi *wmi)
{
    CmnWmiState *state = s_wmiState(wmi);
    if (state == NULL || state->enumerator == NULL) {
        return -1;
    }
    // Rewinds to before the first row; the current row is not released and stays readable until
    // the next CmnWmiNext.
    return SUCCEEDED(state->enumerator->Reset()) ? 0 : -1;
}

/* ---- Create and destroy ------------------------------------------------------------------ */

/* Connects the state to the namespace; 0, or the failure already reported. */
static int32_t s_wmiConnect(CmnWmiState *state, const char *nameSpace, CmnErrSink *sink)
{
    // RPC_E_CHANGED_MODE means the thread already runs another apartment model; connecting goes
    // on, but initResult keeps the failure so destroy skips CoUninitialize, while S_FALSE counts
    // as success and is balanced.
    HRESULT hr = osCoInitializeEx(NULL, COINIT_MULTITHREADED);
    state->initResult = (int32_t)hr;
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
        return CMN_REPORT(sink, CMN_ERR_COM, hr);
    }
    BSTR name = NULL;
    int32_t units = s_wmiToBstr(nameSpace, &name);
    IWbemLocator *locator = NULL;
    IWbemServices *services = NULL;
    int32_t result = 0;
    // The namespace must convert to one UTF-16 unit per byte, so multibyte characters or a failed
    // conversion are refused, reported with initResult as the code; ROOT\CIMV2 is 10 bytes and 10
    // units.
    if (name == NULL || units != (int32_t)CmnStrLen(nameSpace, NULL)) {
        result = CMN_REPORT(sink, CMN_ERR_COM, state->initResult);
    }
    if (result == 0) {
        hr = osCoInitializeSecurity(NULL, -1, NULL, NULL, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, NULL, EOAC_NONE, NULL);
        // Security is process-wide; RPC_E_TOO_LATE means it was already set in this process and is
        // accepted.
        if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
            result = CMN_REPORT(sink, CMN_ERR_COM, hr);
        }
    }
    if (result == 0) {
        hr = osCoCreateInstance(CLSID_WbemLocator, NULL, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                (LPVOID *)&locator);
        if (FAILED(hr) || locator == NULL) {
            locator = NULL;
            result = CMN_REPORT(sink, CMN_ERR_COM, hr);
        }
    }
    if (result == 0) {
        hr = locator->ConnectServer(name, NULL, NULL, NULL, 0, NULL, NULL, &services);
        if (FAILED(hr) || services == NULL) {
            services = NULL;
            result = CMN_REPORT(sink, CMN_ERR_COM, hr);
        }
    }
    if (result == 0) {
        // services moves into state only once the blanket is set; otherwise it is released below,
        // and the locator is released on every path.
        hr = osCoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, NULL,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, NULL,
                                 EOAC_NONE);
        if (FAILED(hr)) {
            result = CMN_REPORT(sink, CMN_ERR_COM, hr);
        } else {
            state->services = services;
            services = NULL;
        }
    }
    SysFreeString(name);
    if (locator != NULL) {
        locator->Release();
    }
    if (services != NULL) {
        services->Release();
    }
    return result;
}

CmnWmi *CmnWmiCreateNamespace(const char *nameSpace, CmnErrSink *sink)
{
    if (nameSpace == NULL) {
        CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
        return NULL;
    }
    // Both blocks are zeroed, so every pointer starts NULL and a partial failure can free both.
    CmnWmi *wmi = (CmnWmi *)calloc(1, sizeof *wmi);
    CmnWmiState *state = (CmnWmiState *)calloc(1, sizeof *state);
    if (wmi == NULL || state == NULL) {
        free(wmi);
        free(state);
        CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
        return NULL;
    }
    wmi->state = state;
    // The table starts with the real operations; a slot may be overwritten after creation.
    state->getString = s_wmiGetString;
    state->getUInt = s_wmiGetUInt;
    state->getBool = s_wmiGetBool;
    state->getStringArray = s_wmiGetStringArray;
    state->execQuery = s_wmiExecQuery;
    state->next = s_wmiNext;
    state->reset = s_wmiReset;
    /* Until CoInitializeEx answers, destroy has no initialisation to balance. */
    state->initResult = (int32_t)CO_E_NOTINITIALIZED;
    // Destroy releases whatever connect kept and calls CoUninitialize only if initResult
    // succeeded.
    if (s_wmiConnect(state, nameSpace, sink) != 0) {
        CmnWmiDestroy(wmi);
        return NULL;
    }
    return wmi;
}

CmnWmi *CmnWmiCreate(CmnErrSink *sink)
{
    return CmnWmiCreateNamespace("ROOT\\CIMV2", sink);
}

void CmnWmiDestroy(CmnWmi *wmi)
{
    if (wmi == NULL) {
        return;
    }
    CmnWmiState *state = wmi->state;
    if (state != NULL) {
        // Release runs current row, enumerator, services, and only then uninitialises COM, since
        // the objects must be gone before COM shuts down on this thread.
        if (state->current != NULL) {
            state->current->Release();
            state->current = NULL;
        }
        if (state->enumerator != NULL) {
            state->enumerator->Release();
            state->enumerator = NULL;
        }
        if (state->services != NULL) {
            state->services->Release();
            state->services = NULL;
        }
        /* Only an initialisation of this object's own is undone; RPC_E_CHANGED_MODE and
           every other failure left nothing to balance. */
        if (SUCCEEDED((HRESULT)state->initResult)) {
            osCoUninitialize();
        }
        free(state);
    }
    free(wmi);
}

/* ---- Public calls through the table ------------------------------------------------------ */

int32_t CmnWmiExecQuery(CmnWmi *wmi, const char *query, CmnErrSink *sink)
{
    CmnWmiState *state = s_wmiState(wmi);
    // Each public call dispatches through its slot; a null object or empty slot gives the
    // operation's own failure value, -1, or 0 for CmnWmiNext.
    return state != NULL && state->execQuery != NULL ? state->execQuery(wmi, query, sink) : -1;
}

int32_t CmnWmiNext(CmnWmi *wmi, CmnErrSink *sink)
{
    CmnWmiState *state = s_wmiState(wmi);
    return state != NULL && state->next != NULL ? state->next(wmi, sink) : 0;
}

int32_t CmnWmiReset(CmnWmi *wmi)
{
    CmnWmiState *state = s_wmiState(wmi);
    return state != NULL && state->reset != NULL ? state->reset(wmi) : -1;
}

int32_t CmnWmiGetString(CmnWmi *wmi, const char *name, char **out)
{
    CmnWmiState *state = s_wmiState(wmi);
    return state != NULL && state->getString != NULL ? state->getString(wmi, name, out) : -1;
}

int32_t CmnWmiGetUInt(CmnWmi *wmi, const char *name, uint32_t *out)
{
    CmnWmiState *state = s_wmiState(wmi);
    // Output is preset here too, so a caller sees 0xFFFFFFFF, or 0 for a bool, whichever path
    // fails.
    if (state == NULL || state->getUInt == NULL) {
        if (out != NULL) {
            *out = 0xFFFFFFFFu;
        }
        return -1;
    }
    return state->getUInt(wmi, name, out);
}

int32_t CmnWmiGetBool(CmnWmi *wmi, const char *name, int32_t *out)
{
    CmnWmiState *state = s_wmiState(wmi);
    if (state == NULL || state->getBool == NULL) {
        if (out != NULL) {
            *out = 0;
        }
        return -1;
    }
    return state->getBool(wmi, name, out);
}

int32_t CmnWmiGetStringArray(CmnWmi *wmi, const char *name, char ***out)
{
    CmnWmiState *state = s_wmiState(wmi);
    return state != NULL && state->getStringArray != NULL ? state->getStringArray(wmi, name, out)
                                                          : -1;
}
