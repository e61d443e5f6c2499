/* The benchmark: the report as a whole process beside system programs that answer the same
   question, and the library calls the report leans on, timed inside this process. It asserts
   no time: each figure is printed with its median, minimum and maximum over repeated runs.

       bench.exe [--batches N] [--reads N] [--cycles N] [--computes N] [--detections N]
                 [--sha1-mib N] [--sha1-runs N] [--sha1sum-ns T,T,...] [--sha1sum-digest HEX]
                 [--report-ns T,T,... --wmic-ns T,... --ipconfig-ns T,... --empty-ns T,...]
       bench.exe --write-data PATH [--sha1-mib N]

   The library's calls are timed in batches with QueryPerformanceCounter, one figure per
   batch (per call where a call takes long).

   Two figures are timed outside, by bench/run, and handed in as nanoseconds: whole programs,
   started as a user starts them (`wine program`), round by round, the i-th time of each
   program from the same round; and sha1sum over the bytes this program writes with
   --write-data, with its digest, which must be this program's. Without them, their lines are
   left out. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "idlib.h"
#include "idlib/api/l_api.h"
#include "idlib/hostid/l_hostid.h"
#include "platform.h"
#include "support/closed_endpoint.h"

namespace {

/* The report, wmic, ipconfig and the empty program. */
const int PROGRAMS = 4;

struct Options {
    int batches = 9;    /* batches of each in-process figure */
    int reads = 20000;  /* cached reads per batch */
    int cycles = 40;    /* job creations and destructions, each timed alone */
    int computes = 500; /* composite computations per batch */
    int detections = 5; /* VM detections, each timed alone */
    int sha1Mib = 64;   /* MiB digested per SHA-1 run */
    int sha1Runs = 5;   /* SHA-1 runs */
    std::vector<double> sha1sumSeconds;
    std::string sha1sumDigest;
    std::vector<double> programSeconds[PROGRAMS];
    const char *writeData = NULL;
};

struct Figure {
    double median;
    double min;
    double max;
};

int s_failures = 0;

void fail(const char *what)
{
    fprintf(stderr, "bench: %s\n", what);
    s_failures++;
}

Figure summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void print_figure(const char *name, const std::vector<double> &values, const char *unit)
{
    if (values.empty()) {
        return;
    }
    Figure f = summarise(values);
    printf("%-40s %11.4g %11.4g %11.4g  %s\n", name, f.median, f.min, f.max, unit);
    fflush(stdout);
}

double now_seconds()
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

/* ---- whole processes ---- */

/* The programs bench/run times as a user starts them, in its order; the report first. */
const char *const PROGRAM_NAMES[PROGRAMS] = {
    "report",
    "wmic nic get MACAddress",
    "ipconfig /all",
    "empty program",
};

/* A ratio is taken within one round, so that a slow moment of the machine weighs on both of
   its sides. */
void bench_processes(const Options &options)
{
    const std::vector<double> &report = options.programSeconds[0];
    if (report.empty()) {
        return;
    }
    char name[64];
    snprintf(name, sizeof name, "report, whole process (%d rounds)", (int)report.size());
    print_figure(name, report, "s");
    for (int p = 1; p < PROGRAMS; p++) {
        const std::vector<double> &other = options.programSeconds[p];
        std::vector<double> ratios;
        for (size_t r = 0; r < report.size() && r < other.size(); r++) {
            ratios.push_back(report[r] / other[r]);
        }
        snprintf(name, sizeof name, "report / %s", PROGRAM_NAMES[p]);
        print_figure(name, ratios, "time ratio");
    }
}

/* ---- the library in this process ---- */

/* A job made as the report makes it: physical adapters only. */
Job *new_report_job()
{
    Job *job = NULL;
    if (lc_new_job(NULL, &job) != 0 || lc_set_attr(job, 203, 1) != 0) {
        fail("cannot make a job");
        lc_destroy_job(job);
        return NULL;
    }
    return job;
}

/* Microseconds per cached read of one type, per batch; the first read fills the cache. */
std::vector<double> time_cached_reads(Job *job, int type, const Options &options)
{
    static char text[HOST_ID_LIST_SIZE];
    std::vector<double> perCall;
    if (lc_read_host_id_text(job, type, text) != 0) {
        fail("a host-ID text cannot be read");
        return perCall;
    }
    for (int b = 0; b < options.batches; b++) {
        double start = now_seconds();
        for (int i = 0; i < options.reads; i++) {
            if (lc_read_host_id_text(job, type, text) != 0) {
                fail("a cached host-ID text cannot be read");
                return std::vector<double>();
            }
        }
        perCall.push_back((now_seconds() - start) * 1e6 / options.reads);
    }
    return perCall;
}

void bench_cached_reads(const Options &options)
{
    Job *job = new_report_job();
    if (job == NULL) {
        return;
    }
    char name[64];
    snprintf(name, sizeof name, "cached read, default id (x%d)", options.reads);
    print_figure(name, time_cached_reads(job, IDT_NUMBER, options), "us/call");
    static const int compositeTypes[] = {IDT_HOSTNAME, IDT_ETHER};
    if (lc_define_composite_id(job, compositeTypes, 2) != 0) {
        fail("the composite identifier cannot be defined");
    } else {
        snprintf(name, sizeof name, "cached read, composite (x%d)", options.reads);
        print_figure(name, time_cached_reads(job, IDT_COMPOSITE, options), "us/call");
    }
    lc_destroy_job(job);
}

/* Each cycle timed alone: a job's set-up resolves the host name, and a resolver that
   stalls now and then would make a batch's mean say little. */
void bench_job_cycles(const Options &options)
{
    std::vector<double> perCycle;
    for (int i = 0; i < options.cycles; i++) {
        double start = now_seconds();
        Job *job = NULL;
        if (lc_new_job(NULL, &job) != 0) {
            fail("cannot make a job");
            lc_destroy_job(job);
            return;
        }
        lc_destroy_job(job);
        perCycle.push_back((now_seconds() - start) * 1e3);
    }
    char name[64];
    snprintf(name, sizeof name, "new + destroy job (%d cycles)", options.cycles);
    print_figure(name, perCycle, "ms/cycle");
}

/* The composite values computed afresh each time: the host name and adapter texts are read
   again (the adapters from the process-wide adapter cache) and every value digested, with
   none of the job's host-ID cache in front. */
void bench_composite_computation(const Options &options)
{
    Job *job = new_report_job();
    if (job == NULL) {
        return;
    }
    static const int compositeTypes[] = {IDT_HOSTNAME, IDT_ETHER};
    if (lc_define_composite_id(job, compositeTypes, 2) != 0) {
        fail("the composite identifier cannot be defined");
        lc_destroy_job(job);
        return;
    }
    std::vector<double> perCall;
    for (int b = 0; b < options.batches; b++) {
        double start = now_seconds();
        for (int i = 0; i < options.computes; i++) {
            l_api_enter(API_READ_HOST_ID_TEXT);
            HostIdRecord *values = l_compute_composite_ids(job);
            l_api_leave();
            if (values == NULL) {
                fail("the composite identifier cannot be computed");
                lc_destroy_job(job);
                return;
            }
            lc_release_host_id_list(job, values);
        }
        perCall.push_back((now_seconds() - start) * 1e6 / options.computes);
    }
    lc_destroy_job(job);
    char name[64];
    snprintf(name, sizeof name, "composite computation (x%d)", options.computes);
    print_figure(name, perCall, "us/call");
}

/* A whole VM detection, run again each time, where no metadata service answers: the cloud
   probes meet a closed port on 127.0.0.1 (closed_endpoint.cpp points the client there before
   main), so the figure is the cost of finding no cloud, retries and back-off included. */
void bench_vm_detection(const Options &options)
{
    std::vector<double> perDetection;
    for (int i = 0; i < options.detections; i++) {
        CmnVmAttr record;
        CmnVmAttrInit(&record);
        double start = now_seconds();
        int32_t rc = CmnVmGetAttributes(&record, CMN_VM_DETECT_AGAIN, NULL);
        double seconds = now_seconds() - start;
        CmnVmAttrFree(&record);
        if (rc != 0) {
            fail("the VM detection failed");
            return;
        }
        perDetection.push_back(seconds * 1e3);
    }
    char name[64];
    snprintf(name, sizeof name, "VM detection, no metadata (x%d)", options.detections);
    print_figure(name, perDetection, "ms/detection");
}

/* ---- SHA-1 ---- */

/* The same bytes on every run and machine: a splitmix64 stream, little-endian. */
std::vector<unsigned char> make_data(int mib)
{
    std::vector<unsigned char> data((size_t)mib << 20);
    uint64_t state = 0x6a09e667f3bcc908u;
    for (size_t at = 0; at < data.size(); at += 8) {
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        for (int i = 0; i < 8; i++) {
            data[at + i] = (unsigned char)(z >> (8 * i));
        }
    }
    return data;
}

int write_data(const Options &options)
{
    std::vector<unsigned char> data = make_data(options.sha1Mib);
    FILE *file = fopen(options.writeData, "wb");
    if (file == NULL) {
        fprintf(stderr, "bench: cannot create %s: %s\n", options.writeData, strerror(errno));
        return 1;
    }
    size_t written = fwrite(data.data(), 1, data.size(), file);
    if (fclose(file) != 0 || written != data.size()) {
        fprintf(stderr, "bench: cannot write %s\n", options.writeData);
        return 1;
    }
    return 0;
}

void bench_sha1(const Options &options)
{
    std::vector<unsigned char> data = make_data(options.sha1Mib);
    std::vector<double> seconds;
    Sha1Digest digest = {};
    for (int r = 0; r < options.sha1Runs; r++) {
        Sha1Context context;
        double start = now_seconds();
        if (l_sha1_begin(&context) != SHA1_OK ||
            l_sha1_update((uint32_t)data.size(), data.data(), &context) != SHA1_OK ||
            l_sha1_end(&context, &digest) != SHA1_OK) {
            fail("SHA-1 failed");
            return;
        }
        seconds.push_back(now_seconds() - start);
    }
    char hex[2 * SHA1_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA1_DIGEST_LENGTH; i++) {
        snprintf(hex + 2 * i, 3, "%02x", digest.bytes[i]);
    }
    if (!options.sha1sumDigest.empty() && options.sha1sumDigest != hex) {
        fprintf(stderr, "bench: SHA-1 gives %s, sha1sum %s\n", hex, options.sha1sumDigest.c_str());
        s_failures++;
        return;
    }
    double mb = (double)data.size() / 1e6;
    std::vector<double> speed, sumSpeed, ratio;
    for (size_t i = 0; i < seconds.size(); i++) {
        speed.push_back(mb / seconds[i]);
        /* The i-th runs of each side make a pair. */
        if (i < options.sha1sumSeconds.size()) {
            ratio.push_back(options.sha1sumSeconds[i] / seconds[i]);
        }
    }
    for (double s : options.sha1sumSeconds) {
        sumSpeed.push_back(mb / s);
    }
    char name[64];
    snprintf(name, sizeof name, "SHA-1, %d MiB (x%d)", options.sha1Mib, options.sha1Runs);
    print_figure(name, speed, "MB/s");
    snprintf(name, sizeof name, "sha1sum, same bytes (x%d)", (int)options.sha1sumSeconds.size());
    print_figure(name, sumSpeed, "MB/s");
    print_figure("SHA-1 / sha1sum", ratio, "speed ratio");
}

/* ---- arguments ---- */

int usage()
{
    fprintf(
        stderr,
        "usage: bench [--batches N] [--reads N] [--cycles N] [--computes N] [--detections N]\n"
        "             [--sha1-mib N] [--sha1-runs N] [--sha1sum-ns T,T,...] [--sha1sum-digest HEX]\n"
        "             [--report-ns T,... --wmic-ns T,... --ipconfig-ns T,... --empty-ns T,...]\n"
        "       bench --write-data PATH [--sha1-mib N]\n");
    return 2;
}

bool read_count(const char *text, int *out)
{
    char *end = NULL;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 100000000) {
        return false;
    }
    *out = (int)value;
    return true;
}

bool read_seconds(const char *text, std::vector<double> *out)
{
    const char *at = text;
    while (*at != '\0') {
        char *end = NULL;
        errno = 0;
        long long ns = strtoll(at, &end, 10);
        if (errno != 0 || end == at || ns <= 0 || (*end != ',' && *end != '\0')) {
            return false;
        }
        out->push_back((double)ns / 1e9);
        at = *end == ',' ? end + 1 : end;
    }
    return !out->empty();
}

bool read_options(int argc, char **argv, Options *options)
{
    static const struct {
        const char *name;
        int Options::*count;
    } counts[] = {
        {"--batches", &Options::batches},  {"--reads", &Options::reads},
        {"--cycles", &Options::cycles},    {"--computes", &Options::computes},
        {"--detections", &Options::detections},
        {"--sha1-mib", &Options::sha1Mib}, {"--sha1-runs", &Options::sha1Runs},
    };
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return false;
        }
        const char *value = argv[i + 1];
        bool known = false;
        for (const auto &row : counts) {
            if (strcmp(argv[i], row.name) == 0) {
                if (!read_count(value, &(options->*row.count))) {
                    return false;
                }
                known = true;
            }
        }
        static const char *const programTimes[PROGRAMS] = {"--report-ns", "--wmic-ns",
                                                           "--ipconfig-ns", "--empty-ns"};
        for (int p = 0; p < PROGRAMS; p++) {
            if (strcmp(argv[i], programTimes[p]) == 0) {
                if (!read_seconds(value, &options->programSeconds[p])) {
                    return false;
                }
                known = true;
            }
        }
        if (known) {
            continue;
        } else if (strcmp(argv[i], "--sha1sum-ns") == 0) {
            if (!read_seconds(value, &options->sha1sumSeconds)) {
                return false;
            }
        } else if (strcmp(argv[i], "--sha1sum-digest") == 0) {
            options->sha1sumDigest = value;
        } else if (strcmp(argv[i], "--write-data") == 0) {
            options->writeData = value;
        } else {
            return false;
        }
    }
    /* A digest held in 32-bit lengths: more than 4 GiB in one call cannot be given. */
    return options->sha1Mib < 4096;
}

} /* namespace */

int main(int argc, char **argv)
{
    Options options;
    if (!read_options(argc, argv, &options)) {
        return usage();
    }
    if (options.writeData != NULL) {
        return write_data(options);
    }
    /* A failing library call never waits on a message box, here or in the report. */
    SetEnvironmentVariableA("NORVIK_BATCH", "1");

    printf("%-40s %11s %11s %11s  %s\n", "figure", "median", "min", "max", "unit");
    bench_processes(options);
    bench_cached_reads(options);
    bench_job_cycles(options);
    bench_composite_computation(options);
    bench_vm_detection(options);
    bench_sha1(options);
    return s_failures == 0 ? 0 : 1;
}
