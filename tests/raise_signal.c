/* Preloaded into the program under test, to raise a signal at a chosen moment, as an
   interrupt arriving then would:
   - AR2BMP_RAISE=N: fsync first raises signal N (a new file being synced). With
     AR2BMP_RAISE_ON_DIRECTORY set as well, only the sync of a directory raises it: the
     interrupt then arrives after a new file was renamed into place.
   - AR2BMP_RAISE_IN_WRITE=N: the first fwrite into a regular file writes half its bytes, then
     raises signal N: a picture file is half written under its name when the signal comes.
   - AR2BMP_RUN_AT_SYNC=COMMAND: the first fsync of a regular file first runs the shell
     command, without this library and its variables, and waits for it: another program acts
     while a put holds its lock and its new archive is written. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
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

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    typedef size_t (*fwrite_function)(const void *, size_t, size_t, FILE *);
    static int raised;
    fwrite_function real;
    *(void **)&real = dlsym(RTLD_NEXT, "fwrite"); /* POSIX's way to take a function from dlsym */
    const char *number = getenv("AR2BMP_RAISE_IN_WRITE");
    struct stat info;
    if (number != NULL && !raised && size == 1 && count > 1 && fileno(stream) > 2 &&
        fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode)) {
        raised = 1;
        size_t half = count / 2;
        if (real(data, 1, half, stream) != half)
            return 0;
        fflush(stream);
        raise(atoi(number));
        return half + real((const char *)data + half, 1, count - half, stream);
    }
    return real(data, size, count, stream);
}
