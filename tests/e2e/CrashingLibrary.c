/* Preloaded into the tool, it makes the C library fail on cue, as a damaged file makes an
 * image codec fail. Opening for reading a file whose name holds
 *   "crash-on-read"  raises SIGSEGV on that thread,
 *   "abort-on-read"  aborts the process,
 *   "loop-on-read"   spins for ever, never returning,
 *   "alloc-on-read"  allocates and touches memory without end, and uses the null pointer
 *                    that malloc gives once memory runs out, as a codec that does not
 *                    check would;
 * renaming a file to a name that holds "crash-on-commit" raises SIGSEGV. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void CrashIf(const char* name, const char* cue) {
    if (name != NULL && strstr(name, cue) != NULL) raise(SIGSEGV);
}

static void FailOnRead(const char* path) {
    if (path == NULL) return;
    CrashIf(path, "crash-on-read");
    if (strstr(path, "abort-on-read") != NULL) abort();
    if (strstr(path, "loop-on-read") != NULL) {
        for (volatile unsigned long n = 0;; ++n) {
        }
    }
    if (strstr(path, "alloc-on-read") != NULL) {
        for (;;) {
            const size_t size = (size_t)64 << 20;
            volatile char* p = malloc(size);
            for (size_t i = 0; i < size; i += 4096) p[i] = 1;
        }
    }
}

FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (real == NULL) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    if (mode != NULL && mode[0] == 'r') FailOnRead(path);
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (real == NULL) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
    if (mode != NULL && mode[0] == 'r') FailOnRead(path);
    return real(path, mode);
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    CrashIf(to, "crash-on-commit");
    return real(from, to);
}
