#ifndef CMN_GUARDED_H
#define CMN_GUARDED_H

/* Guarded string and memory routines: the standard operations, refusing null pointers and
   overlapping copies. A refusal is reported to the sink (last argument, may be null) with a
   failure code of cmn_sink.h and the routine returns a neutral value; nothing is written on
   refusal. Lengths are unsigned 64-bit. Plain C. */

void *CmnMemChr(const void *buffer, int byte, uint64_t length, CmnErrSink *sink);
int32_t CmnMemCmp(const void *a, const void *b, uint64_t length, CmnErrSink *sink);
void *CmnMemCpy(void *destination, const void *source, uint64_t length, CmnErrSink *sink);
void *CmnMemMove(void *destination, const void *source, uint64_t length, CmnErrSink *sink);
void *CmnMemSet(void *buffer, int byte, uint64_t length, CmnErrSink *sink);

char *CmnStrCat(char *destination, const char *source, CmnErrSink *sink);
char *CmnStrChr(const char *text, int character, CmnErrSink *sink);
int32_t CmnStrCmp(const char *a, const char *b, CmnErrSink *sink);
char *CmnStrCpy(char *destination, const char *source, CmnErrSink *sink);
uint64_t CmnStrCspn(const char *text, const char *set, CmnErrSink *sink);
char *CmnStrDup(const char *text, CmnErrSink *sink);
uint64_t CmnStrLen(const char *text, CmnErrSink *sink);
/* Writes exactly n bytes at the destination's end; no terminator when the source has n or
   more characters. */
char *CmnStrNCat(char *destination, const char *source, uint64_t n, CmnErrSink *sink);
int32_t CmnStrNCmp(const char *a, const char *b, uint64_t n, CmnErrSink *sink);
char *CmnStrNCpy(char *destination, const char *source, uint64_t n, CmnErrSink *sink);
char *CmnStrPbrk(const char *text, const char *set, CmnErrSink *sink);
char *CmnStrRChr(const char *text, int character, CmnErrSink *sink);
uint64_t CmnStrSpn(const char *text, const char *set, CmnErrSink *sink);
char *CmnStrStr(const char *text, const char *pattern, CmnErrSink *sink);
char *CmnStrTok(char *text, const char *delimiters, CmnErrSink *sink);
char *CmnStrTokR(char *text, const char *delimiters, char **cursor, CmnErrSink *sink);

int32_t CmnStrToL(const char *text, char **end, int base, CmnErrSink *sink);
int64_t CmnStrToLL(const char *text, char **end, int base, CmnErrSink *sink);
uint32_t CmnStrToUL(const char *text, char **end, int base, CmnErrSink *sink);
uint64_t CmnStrToULL(const char *text, char **end, int base, CmnErrSink *sink);

/* Splits a wide text at the first delimiter; consecutive delimiters give empty tokens. */
wchar_t *CmnWcsSep(wchar_t **cursor, const wchar_t *delimiters, CmnErrSink *sink);

/* Releases what the family and the runtime library allocated; null is ignored. */
void CmnFree(void *pointer);

#endif
