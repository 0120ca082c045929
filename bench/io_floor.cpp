// The I/O floor of an extraction: io_floor [-j N] MANIFEST ARCHIVE... reads every archive whole
// and writes files of the sizes listed in MANIFEST (one "NAME SIZE" a line) into the directory
// of the manifest, as many and as large as the tool's files. It does no decoding at all. The
// files hold the archive's own bytes, not zeros: storage can make blocks of zeros cheaper to
// write than the pictures the tool writes. With -j N, N threads each take archives in turn
// (the next one not yet taken), each reading its archive and writing that archive's share of
// the files: the floor of a parallel extraction.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct job_list {
    std::vector<std::pair<std::string, long>> outputs;
    std::vector<const char *> archives;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
};

bool copy_archive(job_list &jobs, std::size_t i, std::vector<unsigned char> &archive) {
    std::FILE *in = std::fopen(jobs.archives[i], "rb");
    if (in == nullptr)
        return false;
    std::size_t got = std::fread(archive.data(), 1, archive.size(), in);
    std::fclose(in);
    if (got == 0)
        return false;
    // This archive's share of the outputs.
    std::size_t n = jobs.archives.size();
    for (std::size_t k = i * jobs.outputs.size() / n; k < (i + 1) * jobs.outputs.size() / n; ++k) {
        std::FILE *out = std::fopen(jobs.outputs[k].first.c_str(), "wb");
        if (out == nullptr)
            return false;
        for (long done = 0, size = jobs.outputs[k].second; done < size;) {
            long chunk = size - done < static_cast<long>(got) ? size - done : static_cast<long>(got);
            std::size_t wrote = std::fwrite(archive.data(), 1, static_cast<std::size_t>(chunk), out);
            if (wrote == 0)
                return false;
            done += static_cast<long>(wrote);
        }
        if (std::fclose(out) != 0)
            return false;
    }
    return true;
}

void work(job_list &jobs) {
    std::vector<unsigned char> archive(2867200);
    for (std::size_t i; (i = jobs.next++) < jobs.archives.size();)
        if (!copy_archive(jobs, i, archive))
            jobs.failed = true;
}

} // namespace

int main(int argc, char **argv) {
    int first = 1;
    unsigned threads = 1;
    if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
        threads = static_cast<unsigned>(std::atoi(argv[2]));
        first = 3;
    }
    if (argc < first + 1 || threads == 0) {
        std::fprintf(stderr, "usage: io_floor [-j N] MANIFEST ARCHIVE...\n");
        return 2;
    }
    std::string manifest = argv[first];
    std::string dir = manifest.substr(0, manifest.find_last_of('/') + 1);
    job_list jobs;
    if (std::FILE *list = std::fopen(manifest.c_str(), "r")) {
        char name[256];
        long size = 0;
        while (std::fscanf(list, "%255s %ld", name, &size) == 2)
            jobs.outputs.emplace_back(dir + "floor-" + name, size);
        std::fclose(list);
    }
    jobs.archives.assign(argv + first + 1, argv + argc);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work, std::ref(jobs));
    for (std::thread &t : pool)
        t.join();
    for (const char *a : jobs.archives)
        std::printf("%s\n", a);
    return jobs.failed ? 1 : 0;
}
