/* Records and fakes for the outside calls of the host-ID component; the tests' jobs are bare
   jobs (support/bare_job.h), so that they depend only on the record layout. */
#ifndef HOSTID_FIXTURE_H
#define HOSTID_FIXTURE_H

#include "idlib/api/l_job_record.h"
#include "idlib/error/l_error.h"
#include "idlib/hostid/l_hostid.h"
#include "idlib/util/l_util.h"
#include "support/bare_job.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace hostid_test {

inline HostIdRecord *Record(int type)
{
    HostIdRecord *r = l_new_host_id_record();
    r->type = (int16_t)type;
    return r;
}

inline HostIdRecord *EtherRecord(const char *hex, int type = IDT_ETHER)
{
    HostIdRecord *r = Record(type);
    EXPECT_EQ(1, l_ether_text_to_bytes(hex, r->value.ether));
    return r;
}

inline HostIdRecord *Chain(std::vector<HostIdRecord *> records)
{
    for (size_t i = 0; i + 1 < records.size(); i++) {
        records[i]->next = records[i + 1];
    }
    return records.empty() ? nullptr : records[0];
}

/* The text the formatter writes for one record. */
inline std::string Written(Job *job, const HostIdRecord *r, int shortForms = 0)
{
    char out[HOST_ID_FORMAT_SIZE];
    return l_format_host_id(job, r, shortForms, out, (int)sizeof(out));
}

inline std::vector<int> Types(const HostIdRecord *r)
{
    std::vector<int> types;
    for (; r != nullptr; r = r->next) {
        types.push_back(r->type);
    }
    return types;
}

/* The clock of the host-ID cache. */
inline int64_t &FakeNow()
{
    static int64_t now = 1700000000;
    return now;
}

inline int64_t FakeClock(int64_t *)
{
    return FakeNow();
}

/* Adapter addresses the fake collector hands out, and how often it ran. */
inline std::vector<std::string> &FakeAddresses()
{
    static std::vector<std::string> addresses;
    return addresses;
}

inline int &EtherCollections()
{
    static int count = 0;
    return count;
}

/* Fills the head record as the adapter collector does: first address into the head, one
   record appended per further address. */
inline int FakeEtherCollector(Job *job)
{
    EtherCollections()++;
    if (FakeAddresses().empty()) {
        return 0;
    }
    HostIdRecord *head = job->hostIds;
    int16_t type = head->type == IDT_PHY_ETHER ? (int16_t)IDT_PHY_ETHER : (int16_t)IDT_ETHER;
    HostIdRecord *tail = head;
    for (size_t i = 0; i < FakeAddresses().size(); i++) {
        HostIdRecord *r = i == 0 ? head : l_new_host_id_record();
        r->type = type;
        l_ether_text_to_bytes(FakeAddresses()[i].c_str(), r->value.ether);
        if (i > 0) {
            tail->next = r;
            tail = r;
        }
    }
    return 1;
}

inline void UseFakeClockAndAdapters(std::vector<std::string> addresses)
{
    FakeAddresses() = addresses;
    ASSERT_EQ(0, l_hostid_set_system_call("CmnTimeSeconds", (CmnSysCallFn)FakeClock));
    ASSERT_EQ(0, l_hostid_set_collaborator("l_collect_ether_addresses",
                                           (CmnSysCallFn)FakeEtherCollector));
}

} /* namespace hostid_test */

#endif
