#ifndef TESTS_SUPPORT_FAKE_SERVICES_H
#define TESTS_SUPPORT_FAKE_SERVICES_H

/* A service manager of the test's making, for tests that reach the container probe: the
   rows "OpenSCManagerA", "OpenServiceA", "QueryServiceStatus" and "CloseServiceHandle" of the
   cloud module's system-call table.

       FakeServices services;                 every call answers, the service runs
       services.state = SERVICE_STOPPED;
       services.install();

   - reset() gives back the starting answers and counts; the rows stay installed.
   - managerOpens, serviceExists and queryWorks false make that call fail.
   - opens and closes count the handles handed out and closed; serviceAsked, managerAccess
     and serviceAccess record what was asked for. The manager is always asked for on this
     machine (a null machine and database).
   - The destructor puts every row of the table back. One fake at a time in a process. */

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "platform/cloud/cmn_cloud_int.h"

/* What the fake answers and what it saw; reset() gives back these starting values. */
struct FakeServiceState {
    bool managerOpens = true;
    bool serviceExists = true;
    bool queryWorks = true;
    DWORD state = SERVICE_RUNNING;

    int opens = 0;
    int closes = 0;
    std::string serviceAsked;
    DWORD managerAccess = 0;
    DWORD serviceAccess = 0;
};

class FakeServices : public FakeServiceState {
  public:
    FakeServices() { current_ = this; }
    ~FakeServices()
    {
        CmnCloudSetSystemCall(NULL, NULL);
        current_ = nullptr;
    }
    FakeServices(const FakeServices &) = delete;
    FakeServices &operator=(const FakeServices &) = delete;

    void reset() { static_cast<FakeServiceState &>(*this) = FakeServiceState(); }

    void install()
    {
        ASSERT_EQ(0, CmnCloudSetSystemCall("OpenSCManagerA", (CmnSysCallFn)openManager));
        ASSERT_EQ(0, CmnCloudSetSystemCall("OpenServiceA", (CmnSysCallFn)openService));
        ASSERT_EQ(0, CmnCloudSetSystemCall("QueryServiceStatus", (CmnSysCallFn)queryStatus));
        ASSERT_EQ(0, CmnCloudSetSystemCall("CloseServiceHandle", (CmnSysCallFn)closeHandle));
    }

  private:
    static inline FakeServices *current_ = nullptr;
    static inline SC_HANDLE const MANAGER = (SC_HANDLE)(intptr_t)0x51;
    static inline SC_HANDLE const SERVICE = (SC_HANDLE)(intptr_t)0x52;

    static SC_HANDLE WINAPI openManager(LPCSTR machine, LPCSTR database, DWORD access)
    {
        EXPECT_EQ(nullptr, machine);
        EXPECT_EQ(nullptr, database);
        current_->managerAccess = access;
        if (!current_->managerOpens)
            return NULL;
        current_->opens++;
        return MANAGER;
    }

    static SC_HANDLE WINAPI openService(SC_HANDLE manager, LPCSTR name, DWORD access)
    {
        EXPECT_EQ(MANAGER, manager);
        current_->serviceAsked = name;
        current_->serviceAccess = access;
        if (!current_->serviceExists)
            return NULL;
        current_->opens++;
        return SERVICE;
    }

    static BOOL WINAPI queryStatus(SC_HANDLE service, LPSERVICE_STATUS status)
    {
        EXPECT_EQ(SERVICE, service);
        if (!current_->queryWorks)
            return FALSE;
        memset(status, 0, sizeof *status);
        status->dwCurrentState = current_->state;
        return TRUE;
    }

    static BOOL WINAPI closeHandle(SC_HANDLE handle)
    {
        EXPECT_TRUE(handle == MANAGER || handle == SERVICE);
        current_->closes++;
        return TRUE;
    }
};

#endif
