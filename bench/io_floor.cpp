// The I/O floor of an extraction: io_floor MANIFEST ARCHIVE... reads every archive whole and
// writes files of the sizes listed in MANIFEST (one "NAME SIZE" a line) into the directory of
// the manifest, as many and as large as the tool's bitmaps. It does no decoding at all. The
// files hold the archive's own bytes, not zeros: storage can make blocks of zeros cheaper to
// write than the pictures the tool writes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: io_floor MANIFEST ARCHIVE...\n");
        return 2;
    }
    std::string manifest = argv[1];
    std::string dir = manifest.substr(0, manifest.find_last_of('/') + 1);
    std::vector<std::pair<std::string, long>> outputs;
    if (std::FILE *list = std::fopen(manifest.c_str(), "r")) {
        char name[256];
        long size = 0;
        while (std::fscanf(list, "%255s %ld", name, &size) == 2)
            outputs.emplace_back(dir + "floor-" + name, size);
        std::fclose(list);
    }
    static unsigned char archive[2867200];
    std::size_t archives = static_cast<std::size_t>(argc - 2);
    for (std::size_t i = 0; i < archives; ++i) {
        std::FILE *in = std::fopen(argv[i + 2], "rb");
        if (in == nullptr)
            return 1;
        std::size_t got = std::fread(archive, 1, sizeof archive, in);
        std::fclose(in);
        std::printf("%s\n", argv[i + 2]);
        std::fflush(stdout);
        if (got == 0)
            return 1;
        // This archive's share of the outputs.
        for (std::size_t k = i * outputs.size() / archives; k < (i + 1) * outputs.size() / archives;
             ++k) {
            std::FILE *out = std::fopen(outputs[k].first.c_str(), "wb");
            if (out == nullptr)
                return 1;
            for (long done = 0, size = outputs[k].second; done < size;) {
                long chunk =
                    size - done < static_cast<long>(got) ? size - done : static_cast<long>(got);
                std::size_t wrote = std::fwrite(archive, 1, static_cast<std::size_t>(chunk), out);
                if (wrote == 0)
                    return 1;
                done += static_cast<long>(wrote);
            }
            if (std::fclose(out) != 0)
                return 1;
        }
    }
    return 0;
}
