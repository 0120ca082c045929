/* Preloaded into the program under test, to raise a signal at a chosen moment, as an
   interrupt arriving then would:
   - AR2BMP_RAISE=N: fsync first raises signal N (a new file being synced). With
     AR2BMP_RAISE_ON_DIRECTORY set as well, only the sync of a directory raises it: the
     interrupt then arrives after a new file was renamed into place.
   - AR2BMP_RAISE_IN_WRITE=N: the first write into a regular file writes half its bytes, then
     raises signal N: a picture file is half written when the signal comes.
   - AR2BMP_RUN_AT_SYNC=COMMAND: the first fsync of a regular file first runs the shell
     command, without this library and its variables, and waits for it: another program acts
     while a put holds its lock and its new archive is written. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static void run_at_sync(void) {
    const char *command = getenv("AR2BMP_RUN_AT_SYNC");
    if (command == NULL)
        return;
    char *copy = strdup(command);
    unsetenv("AR2BMP_RUN_AT_SYNC");
    unsetenv("LD_PRELOAD");
    if (copy != NULL && system(copy) == -1)
        abort();
    free(copy);
}

int fsync(int fd) {
    const char *number = getenv("AR2BMP_RAISE");
    struct stat info;
    int directory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    if (!directory)
        run_at_sync();
    if (number != NULL && (directory || getenv("AR2BMP_RAISE_ON_DIRECTORY") == NULL))
        raise(atoi(number));
    return (int)syscall(SYS_fsync, fd);
}

ssize_t write(int fd, const void *data, size_t count) {
    static int raised;
    const char *number = getenv("AR2BMP_RAISE_IN_WRITE");
    struct stat info;
    if (number != NULL && !raised && count > 1 && fd > 2 && fstat(fd, &info) == 0 &&
        S_ISREG(info.st_mode)) {
        raised = 1;
        size_t half = count / 2;
        if ((size_t)syscall(SYS_write, fd, data, half) != half)
            return -1;
        raise(atoi(number));
        return (ssize_t)half +
               (ssize_t)syscall(SYS_write, fd, (const char *)data + half, count - half);
    }
    return (ssize_t)syscall(SYS_write, fd, data, count);
}
