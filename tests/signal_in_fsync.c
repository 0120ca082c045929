/* Preloaded into the program under test: fsync first raises the signal whose number
   AR2BMP_RAISE holds, as an interrupt arriving while a new file is synced would. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

int fsync(int fd) {
    const char *number = getenv("AR2BMP_RAISE");
    if (number != NULL)
        raise(atoi(number));
    return (int)syscall(SYS_fsync, fd);
}
