/* Preloaded into the program under test: fsync first raises the signal whose number
   AR2BMP_RAISE holds, as an interrupt arriving while a new file is synced would. With
   AR2BMP_RAISE_ON_DIRECTORY set, only the sync of a directory raises it: the interrupt then
   arrives after a new file was renamed into place. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int fsync(int fd) {
    const char *number = getenv("AR2BMP_RAISE");
    struct stat info;
    int directory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    if (number != NULL && (directory || getenv("AR2BMP_RAISE_ON_DIRECTORY") == NULL))
        raise(atoi(number));
    return (int)syscall(SYS_fsync, fd);
}
