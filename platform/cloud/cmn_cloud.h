#ifndef CMN_CLOUD_H
#define CMN_CLOUD_H

/* The container probe: whether the process runs inside a Windows container and, when it
   does, the container's identifier. Plain C. */

struct CmnErrSink;

/* At most 12 characters of identifier and the terminator. */
#define CMN_CONTAINER_ID_SIZE 13

typedef struct CmnContainerInfo {
    char id[CMN_CONTAINER_ID_SIZE]; /* empty unless status is 0 */
    uint32_t status;                /* 0 found and read; 33 not a container; 3 the probe failed */
} CmnContainerInfo;

/* Fills the caller's record and returns its status; a null record gives 3 and reports
   nothing. The outcome is traced once at level 17; nothing goes to the error callback. */
uint32_t CmnContainerProbe(CmnContainerInfo *info, struct CmnErrSink *sink);

/* 1 when the container execution service is running, else 0. */
int32_t CmnContainerServiceRunning(void);

#endif
