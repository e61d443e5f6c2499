/* Internal calls of the API entry frame. */
#ifndef L_API_H
#define L_API_H

#include "idlib.h"
#include "platform.h"
#include "platform/cmn_syscall.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Context word: bit 31 set, API number in bits 23 to 30, sequence number in bits 0 to 22. */
#define API_WORD_FLAG 0x80000000u
#define API_NUMBER_SHIFT 23
#define API_SEQUENCE_MAX 0x7fffff

/* One per thread while a public call runs on it. */
typedef struct ApiContext {
    uint32_t word;
    int32_t sequence;
    int32_t depth;
} ApiContext;

void l_api_enter(int apiNumber);
void l_api_leave(void);
ApiContext *l_api_context(void);
uint32_t l_api_context_word(void);
int l_api_word_number(uint32_t word);
int l_api_word_sequence(uint32_t word);
struct CmnErrSink;
int l_api_frame_init(struct CmnErrSink *sink);

/* The sequence number that follows value: one more, or 1 past API_SEQUENCE_MAX. */
int32_t l_api_sequence_after(int32_t value);

/* The frame's system calls, replaceable by tests: "pthread_mutex_lock" and
 * "pthread_mutex_unlock" on its set-up guard, "calloc" of its per-thread records. */
int32_t l_api_set_system_call(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
