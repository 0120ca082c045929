/* Preloaded into the program under test: every allocation of 64 KiB or more fails, as it
   would on a machine out of memory, while the small ones of the C++ runtime still work. */
#include <errno.h>
#include <stddef.h>

extern void *__libc_malloc(size_t size);

void *malloc(size_t size) {
    if (size >= 65536) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
