/* Keeps Wine's desktop process running for a whole run of the report, the tests or the
   benchmark.

       hold_desktop.exe MARKER

   Wine starts its desktop process on the first call that needs the desktop and stops it soon
   after the last process using the desktop has gone. Left alone, the desktop is started by
   whichever test first needs it (WMI does, through the 3D runtime): that test waits for it,
   and the desktop inherits that test's output pipe, so CTest may wait on the test until its
   time limit. This program, started once up front with its input and output on /dev/null,
   makes the desktop come up with those descriptors and keeps it up until the wine server is
   stopped. MARKER (a Windows path) is created once the desktop answers, so that the caller
   can wait for it before the first test. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: hold_desktop MARKER\n");
        return 2;
    }
    /* The first call that needs the desktop starts it and waits until it answers. */
    HWND desktop = GetDesktopWindow();
    if (desktop == NULL) {
        fprintf(stderr, "hold_desktop: no desktop window (%lu)\n", GetLastError());
        return 1;
    }
    HANDLE marker =
        CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (marker == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_desktop: cannot create %s (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    CloseHandle(marker);
    /* A thread that reads its messages never holds up a program that sends to every thread
       on the desktop; the loop ends only when the wine server stops the process. */
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    return 0;
}
