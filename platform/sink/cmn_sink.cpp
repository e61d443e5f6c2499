/*
 * Sinks report errors and trace messages to whatever handlers they hold. A sink is a context
 * pointer plus two optional callbacks, and the report and trace helpers do nothing harmful when
 * the sink or a callback is null. The collecting sink pushes each report onto one of two linked
 * lists, newest first, and keeps its own copy of message text; Clear empties the lists and Free
 * also releases the sink. The tee sink passes each report to a caller-supplied list of sinks, in
 * order, and never frees those sinks.
 */
#include <stdint.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

// With no sink or no error handler, the code comes back unchanged. Otherwise the handler's nonzero
// answer wins: code 5 with an answer of 7 returns 7, while an answer of 0 returns 5.
int32_t CmnErrSinkReport(CmnErrSink *sink, uint32_t code, uint32_t osError, uint32_t sourceLine)
{
    if (sink == NULL || sink->onError == NULL)
        return (int32_t)code;
    int32_t answer = sink->onError(sink->context, code, osError, sourceLine);
    /* The log-file sink answers 0; a failure must stay a failure whatever the sink says. */
    return answer != 0 ? answer : (int32_t)code;
}

// The handler's answer is discarded, so the caller always gets back exactly the code it passed in.
int32_t CmnErrSinkReportCode(CmnErrSink *sink, uint32_t code, uint32_t osError, uint32_t sourceLine)
{
    CmnErrSinkReport(sink, code, osError, sourceLine);
    return (int32_t)code;
}

// Nothing is returned, so a missing sink or message handler simply drops the text.
void CmnErrSinkTrace(CmnErrSink *sink, uint32_t level, const char *text, uint32_t sourceLine)
{
    if (sink != NULL && sink->onMessage != NULL)
        sink->onMessage(sink->context, level, text, sourceLine);
}

/* ---- collecting sink ---- */

/* The sinks are the layer's ground floor: every routine above reports to them, so they copy
   and free with the runtime library, not through the guarded routines that report here. */
static char *s_copyText(const char *text)
{
    // The size counts the terminator, so memcpy copies it too; a failed allocation returns NULL
    // and the record keeps no text.
    size_t size = strlen(text) + 1;
    char *copy = (char *)malloc(size);
    if (copy != NULL)
        memcpy(copy, text, size);
    return copy;
}

/* A record that cannot be allocated is dropped: the reporter only relies on the answer. */
static int32_t s_errSinkAddError(void *context, uint32_t code, uint32_t osError,
                                 uint32_t sourceLine)
{
    CmnCollectSink *sink = (CmnCollectSink *)context;
    CmnErrorRecord *record = (CmnErrorRecord *)calloc(1, sizeof(CmnErrorRecord));
    if (record != NULL) {
        record->code = code;
        record->osError = osError;
        record->sourceLine = sourceLine;
        // Each record is pushed at the head, so walking `next` visits the newest report first.
        record->next = sink->errors;
        sink->errors = record;
    }
    return (int32_t)code;
}

static int32_t s_errSinkAddMessage(void *context, uint32_t level, const char *text,
                                   uint32_t sourceLine)
{
    CmnCollectSink *sink = (CmnCollectSink *)context;
    CmnMessageRecord *record = (CmnMessageRecord *)calloc(1, sizeof(CmnMessageRecord));
    if (record != NULL) {
        record->level = level;
        // The text is copied so the record stays valid after the caller's buffer is gone. A NULL
        // here is harmless, because Clear's free(NULL) does nothing.
        record->text = text != NULL ? s_copyText(text) : NULL;
        record->sourceLine = sourceLine;
        record->next = sink->messages;
        sink->messages = record;
    }
    return (int32_t)level;
}

CmnCollectSink *CmnErrSinkCreate(int collectErrors, int collectMessages)
{
    CmnCollectSink *sink = (CmnCollectSink *)calloc(1, sizeof(CmnCollectSink));
    if (sink == NULL)
        return NULL;
    // The context points back at the sink itself, so the static callbacks can recover the lists
    // from their void pointer.
    sink->base.context = sink;
    // A flag left at zero installs no callback, so Report returns the bare code and Trace stays
    // silent.
    sink->base.onError = collectErrors ? s_errSinkAddError : NULL;
    sink->base.onMessage = collectMessages ? s_errSinkAddMessage : NULL;
    return sink;
}

void CmnErrSinkClear(CmnCollectSink *sink)
{
    if (sink == NULL)
        return;
    // Both lists end up NULL, so the sink can keep collecting after a Clear.
    while (sink->errors != NULL) {
        CmnErrorRecord *next = sink->errors->next;
        free(sink->errors);
        sink->errors = next;
    }
    while (sink->messages != NULL) {
        CmnMessageRecord *next = sink->messages->next;
        free(sink->messages->text);
        free(sink->messages);
        sink->messages = next;
    }
}

void CmnErrSinkFree(CmnCollectSink *sink)
{
    if (sink == NULL)
        return;
    CmnErrSinkClear(sink);
    free(sink);
}

/* ---- forwarding sink ---- */

static const int32_t TEE_INITIAL_CAPACITY = 4;

static int32_t s_teeForwardError(void *context, uint32_t code, uint32_t osError,
                                 uint32_t sourceLine)
{
    CmnTeeSink *tee = (CmnTeeSink *)context;
    // Targets are called in the order given, and their answers are ignored; the tee always answers
    // with the code itself.
    for (int32_t i = 0; i < tee->count; i++) {
        CmnErrSink *target = tee->targets[i];
        if (target->onError != NULL)
            target->onError(target->context, code, osError, sourceLine);
    }
    return (int32_t)code;
}

static int32_t s_teeForwardMessage(void *context, uint32_t level, const char *text,
                                   uint32_t sourceLine)
{
    CmnTeeSink *tee = (CmnTeeSink *)context;
    for (int32_t i = 0; i < tee->count; i++) {
        CmnErrSink *target = tee->targets[i];
        if (target->onMessage != NULL)
            target->onMessage(target->context, level, text, sourceLine);
    }
    return (int32_t)level;
}

CmnTeeSink *CmnErrSinkCreateTee(CmnErrSink *first, ...)
{
    CmnTeeSink *tee = (CmnTeeSink *)calloc(1, sizeof(CmnTeeSink));
    if (tee == NULL)
        return NULL;
    int32_t capacity = TEE_INITIAL_CAPACITY;
    tee->targets = (CmnErrSink **)calloc((size_t)capacity, sizeof(CmnErrSink *));
    if (tee->targets == NULL) {
        free(tee);
        return NULL;
    }
    tee->base.context = tee;
    tee->base.onError = s_teeForwardError;
    tee->base.onMessage = s_teeForwardMessage;

    va_list args;
    va_start(args, first);
    // The argument list ends at the first NULL, so a NULL `first` yields an empty tee. Adding a
    // fifth target at count 4 doubles the capacity to 8.
    for (CmnErrSink *target = first; target != NULL; target = va_arg(args, CmnErrSink *)) {
        if (tee->count == capacity) {
            CmnErrSink **grown =
                (CmnErrSink **)realloc(tee->targets, (size_t)capacity * 2 * sizeof(CmnErrSink *));
            /* A half-built forwarder would silently lose reports: give none instead. */
            if (grown == NULL) {
                va_end(args);
                CmnErrSinkFreeTee(tee);
                return NULL;
            }
            tee->targets = grown;
            capacity *= 2;
        }
        tee->targets[tee->count++] = target;
    }
    va_end(args);
    return tee;
}

void CmnErrSinkFreeTee(CmnTeeSink *sink)
{
    if (sink == NULL)
        return;
    // Only the array is freed; the target sinks still belong to the caller.
    free(sink->targets);
    free(sink);
}
