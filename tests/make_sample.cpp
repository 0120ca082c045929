// Writes the sample archive that the project ships: make_sample OUTPUT-FILE.
#include "tests/fixture.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT-FILE\n");
        return 2;
    }
    try {
        write_file(argv[1], sample_archive());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
