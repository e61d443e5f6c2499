/*
 * API numbers of the public calls, usable only through idlib.h. l_api_enter keeps the low eight
 * bits of a number in bits 23 to 30 of the context word, so each number must stay within 0 to 255
 * for l_api_word_number to give it back unchanged.
 */
#ifndef LC_API_H
#define LC_API_H

#ifndef IDLIB_H
#error "a fragment of idlib.h: include idlib.h"
#endif

/* API numbers of the public calls: each call enters the API frame with its number. */
#define API_JOB_DISPLAY_NAME 18
#define API_ERROR_RECORD 19
#define API_ERROR_MESSAGE 20
#define API_CODE_MESSAGE 21
#define API_JOB_CHAIN_HEAD 25
#define API_RELEASE_HOST_ID_LIST 34
#define API_DESTROY_JOB 35
#define API_RELEASE_MEMORY 37
#define API_READ_ATTR 38
#define API_JOB_ERROR_CODE 40
#define API_DEFAULT_HOST_IDS 42
#define API_HOST_IDS_OF_TYPE 43
#define API_READ_REGISTRY_SETTING 44
#define API_LIBRARY_VERSION 46
/* bench enters the frame with this number around its composite computations. */
#define API_READ_HOST_ID_TEXT 48
#define API_JOB_HOST_NAME 49
#define API_INIT 52
#define API_DEFINE_COMPOSITE_ID 53
#define API_NEW_JOB 61
#define API_PRINT_ERROR 64
#define API_SET_ATTR 68
#define API_STORE_ERROR_CODE 70
#define API_WRITE_REGISTRY_SETTING 71
#define API_JOB_USER_NAME 81

#endif
