/* Preloaded into the tool, it makes the C library crash on cue, as a damaged file makes an
 * image codec crash: opening for reading a file whose name holds "crash-on-read", or
 * renaming a file to a name that holds "crash-on-commit", raises SIGSEGV on that thread. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static void CrashIf(const char* name, const char* cue) {
    if (name != NULL && strstr(name, cue) != NULL) raise(SIGSEGV);
}

FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (real == NULL) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    if (mode != NULL && mode[0] == 'r') CrashIf(path, "crash-on-read");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (real == NULL) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
    if (mode != NULL && mode[0] == 'r') CrashIf(path, "crash-on-read");
    return real(path, mode);
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    CrashIf(to, "crash-on-commit");
    return real(from, to);
}
