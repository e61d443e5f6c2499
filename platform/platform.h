/* The common platform layer: the one header its callers include. Compiles as C and C++. */
#ifndef PLATFORM_H
#define PLATFORM_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#include "platform/sink/cmn_sink.h"
#include "platform/guarded/cmn_guarded.h"
#include "platform/container/cmn_container.h"
#include "platform/time/cmn_time.h"
#include "platform/thread/cmn_thread.h"
#include "platform/log/cmn_log.h"
#include "platform/wmi/cmn_wmi.h"
#include "platform/net/cmn_net.h"
#include "platform/cloud/cmn_cloud.h"
#include "platform/adapter/cmn_adapter.h"
#include "platform/vm/cmn_vm.h"

#ifdef __cplusplus
}

#include "platform/net/cmn_hidden.h"
#endif

#endif
