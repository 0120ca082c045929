/* Preloaded into the program under test, to make memory run out as it would on a machine out
   of memory:
   - by default every allocation of 64 KiB or more fails, while the small ones of the C++
     runtime still work;
   - with AR2BMP_NO_MEMORY_AFTER_CREATE set, allocations of any size work, except the first
     one after each file created with open(O_CREAT): memory runs out just when a file was
     made under its name. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);

static int fail_next; /* set by a creation, taken by the next allocation on any thread */

static int after_create(void) {
    return getenv("AR2BMP_NO_MEMORY_AFTER_CREATE") != NULL;
}

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list rest;
        va_start(rest, flags);
        mode = (mode_t)va_arg(rest, int);
        va_end(rest);
    }
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) && after_create())
        __atomic_store_n(&fail_next, 1, __ATOMIC_SEQ_CST);
    return fd;
}

void *malloc(size_t size) {
    int refuse =
        after_create() ? __atomic_exchange_n(&fail_next, 0, __ATOMIC_SEQ_CST) : size >= 65536;
    if (refuse) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
