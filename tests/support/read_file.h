#ifndef TESTS_SUPPORT_READ_FILE_H
#define TESTS_SUPPORT_READ_FILE_H

/* The whole text of a file as the product left it; empty when the file cannot be opened, so a
   missing file fails the comparison that follows rather than the read. */

#include <stdio.h>

#include <string>

inline std::string readFile(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (f != NULL) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
            text.append(buffer, n);
        }
        fclose(f);
    }
    return text;
}

#endif
