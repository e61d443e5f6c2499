/* Callers on several threads, each with a job of its own: every answer is the one a single
 * thread gets, while the process-wide adapter cache is refilled under them. */
#include "idlib.h"
#include "idlib/hostid/l_ether.h"
#include "idlib/hostid/l_hostid.h"

#include "support/run_together.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace {

/* One clock for the job caches and the adapter cache, read and moved by every thread. */
std::atomic<int64_t> g_now{1700000000};
std::atomic<int> g_listReads{0};

int64_t SharedClock(int64_t *)
{
    return g_now.load();
}

/* Three adapters, physical and on a bus, as the report's attribute 203 asks for. */
const unsigned char kAdapters[3][6] = {
    {0x02, 0x00, 0x00, 0x00, 0x00, 0x01},
    {0x02, 0x00, 0x00, 0x00, 0x00, 0x02},
    {0x02, 0x00, 0x00, 0x00, 0x00, 0x03},
};

int ThreeAdapters(CmnNetIfData ***out, uint32_t flags, CmnErrSink *sink)
{
    (void)flags;
    (void)sink;
    g_listReads++;
    CmnNetIfData **list = (CmnNetIfData **)calloc(4, sizeof(CmnNetIfData *));
    for (int i = 0; i < 3; i++) {
        list[i] = (CmnNetIfData *)calloc(1, sizeof(CmnNetIfData));
        list[i]->name = (char *)calloc(1, 17);
        snprintf(list[i]->name, 17, "%d", i);
        list[i]->address = (unsigned char *)malloc(6);
        memcpy(list[i]->address, kAdapters[i], 6);
        list[i]->kind = 5;
    }
    *out = list;
    return 3;
}

/* The default identifier as the report reads it, the composite, and three other types. */
const int kTypes[] = {IDT_NUMBER, IDT_COMPOSITE, IDT_DISK_SERIAL_NUM, IDT_DISPLAY, IDT_USER};
const int kThreads = 8;
const int kCycles = 300;

/* A job as the report sets it up: physical adapters, composite of host name and addresses. */
Job *ReportJob()
{
    Job *job = nullptr;
    EXPECT_EQ(0, lc_new_job(NULL, &job));
    EXPECT_EQ(0, lc_set_attr(job, 203, 1));
    static const int composite[] = {IDT_HOSTNAME, IDT_ETHER};
    EXPECT_EQ(0, lc_define_composite_id(job, composite, 2));
    return job;
}

std::string ReadText(Job *job, int type)
{
    char text[HOST_ID_LIST_SIZE];
    int rc = lc_read_host_id_text(job, type, text);
    return rc == 0 ? std::string(text) : "error " + std::to_string(rc);
}

} /* namespace */

TEST(HostIdThreads, EightJobsOnEightThreadsGetTheSingleThreadedAnswers)
{
    ASSERT_EQ(0, l_hostid_set_system_call("CmnTimeSeconds", (CmnSysCallFn)SharedClock));
    ASSERT_EQ(0, l_ether_set_system_call("CmnTimeSeconds", (CmnSysCallFn)SharedClock));
    ASSERT_EQ(0, l_ether_set_system_call("CmnGetNetIfData", (CmnSysCallFn)ThreeAdapters));

    std::map<int, std::string> expected;
    Job *single = ReportJob();
    for (int type : kTypes) {
        expected[type] = ReadText(single, type);
    }
    lc_destroy_job(single);
    ASSERT_EQ("\"020000000001 020000000002 020000000003\"", expected[IDT_NUMBER]);
    ASSERT_EQ(0u, expected[IDT_COMPOSITE].find("\"COMPOSITE="));
    for (int type : kTypes) {
        ASSERT_NE(0u, expected[type].find("error")) << type << ": " << expected[type];
    }

    /* Set-ups one after the other; then every thread reads on its own job at once. */
    std::vector<Job *> jobs;
    for (int t = 0; t < kThreads; t++) {
        jobs.push_back(ReportJob());
    }
    int readsBefore = g_listReads;
    int64_t start = g_now;
    std::atomic<int> mismatches{0};
    std::vector<std::string> firstMismatch(kThreads);
    RunTogether(kThreads, [&](int t) {
        for (int cycle = 0; cycle < kCycles; cycle++) {
            for (int type : kTypes) {
                std::string got = ReadText(jobs[t], type);
                if (got != expected[type]) {
                    mismatches++;
                    if (firstMismatch[t].empty()) {
                        firstMismatch[t] = "cycle " + std::to_string(cycle) + " type " +
                                           std::to_string(type) + ": " + got;
                    }
                }
            }
            g_now += 1; /* every thread moves the clock: 120 s pass every 15 cycles */
        }
    });
    for (Job *job : jobs) {
        lc_destroy_job(job);
    }

    EXPECT_EQ(0, mismatches.load());
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ("", firstMismatch[t]) << "thread " << t;
    }
    EXPECT_EQ(start + kThreads * kCycles, g_now.load());
    /* The adapter cache was refilled during the run, more than once. */
    EXPECT_GE(g_listReads - readsBefore, (kThreads * kCycles) / ETHER_CACHE_SECONDS / 2);
}
