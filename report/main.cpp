#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "idlib.h"

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;

    printf("Pelmora Solutions Norvik hostid generator\n");

    time_t now = time(NULL);
    printf(" Date:      %s", asctime(localtime(&now)));

    char version[1024];
    memset(version, 0, sizeof version);
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = 148;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (GetVersionExA(&info))
#pragma GCC diagnostic pop
        sprintf(version, "V%d.%d build:%d ID:%d %s", (int)info.dwMajorVersion, (int)info.dwMinorVersion,
                (int)info.dwBuildNumber, (int)info.dwPlatformId, info.szCSDVersion);
    printf(" System:    %s %s\n", getenv("OS"), version);
    printf(" Host Name: %s\n", getenv("COMPUTERNAME"));

    exit(0);
}
