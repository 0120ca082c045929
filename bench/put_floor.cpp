// The floor of --put: put_floor SOURCE COPY reads SOURCE whole and writes it to COPY (created
// or truncated), then syncs COPY to the disk and closes it: copying an archive with a sync,
// the least any safe rewrite of an archive costs. --put does that much (its new file, synced,
// then renamed) plus reading the picture, checking it against the archive and re-encoding it.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: put_floor SOURCE COPY\n");
        return 2;
    }
    std::vector<unsigned char> content(2867200);
    int in = open(argv[1], O_RDONLY);
    if (in < 0)
        return 1;
    ssize_t got = read(in, content.data(), content.size());
    close(in);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (got <= 0 || out < 0)
        return 1;
    for (ssize_t done = 0; done < got;) {
        ssize_t wrote = write(out, content.data() + done, static_cast<std::size_t>(got - done));
        if (wrote <= 0)
            return 1;
        done += wrote;
    }
    return fsync(out) == 0 && close(out) == 0 ? 0 : 1;
}
