/*
 * Prints a host report: date, Windows version, the OS and COMPUTERNAME environment values, then
 * host IDs read through a job. The job is created and given attribute 203 before any read; the
 * IDT_NUMBER text is printed when it reads, and a composite of IDT_HOSTNAME and IDT_ETHER must be
 * defined before its text is read.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include "idlib.h"

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;

    printf("Pelmora Solutions Norvik hostid generator\n");

    /* A clock the runtime cannot convert leaves the date empty rather than ending the run. */
    time_t now = time(NULL);
    struct tm *local = localtime(&now);
    // asctime's text ends in a newline, so the fallback supplies only that.
    printf(" Date:      %s", local != NULL ? asctime(local) : "\n");

    char version[1024];
    memset(version, 0, sizeof version);
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = 148;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (GetVersionExA(&info))
#pragma GCC diagnostic pop
        sprintf(version, "V%d.%d build:%d ID:%d %s", (int)info.dwMajorVersion,
                (int)info.dwMinorVersion, (int)info.dwBuildNumber, (int)info.dwPlatformId,
                info.szCSDVersion);
    printf(" System:    %s %s\n", getenv("OS"), version);
    printf(" Host Name: %s\n", getenv("COMPUTERNAME"));

    Job *job = NULL;
    // A failing job step prints its error and exits with the job's code; failed ID reads only skip
    // their line.
    if (lc_new_job(NULL, &job) != 0) {
        lc_print_error(job, "lc_new_job failed");
        exit(lc_job_error_code(job));
    }
    if (lc_set_attr(job, 203, 1) != 0) {
        lc_print_error(job, "lc_set_attr failed");
        exit(lc_job_error_code(job));
    }

    static char text[HOST_ID_LIST_SIZE];
    if (lc_read_host_id_text(job, IDT_NUMBER, text) == 0)
        printf(" Norvik ID: %s\n", text);

    static const int compositeTypes[] = {IDT_HOSTNAME, IDT_ETHER};
    int defined = lc_define_composite_id(job, compositeTypes, 2);
    if (defined != 0)
        printf("License initialisation failed (error=%d)\n", defined);
    else if (lc_read_host_id_text(job, IDT_COMPOSITE, text) == 0)
        printf(" Host ID:   %s\n", text);

    lc_destroy_job(job);
    exit(0);
}
