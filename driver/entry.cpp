// The executable: the host's start, then the program on the host's command line.
#include "driver/host.h"
#include "driver/program.h"

int main(int argc, char **argv) {
    host_start();
    return run_program(host_arguments(argc, argv));
}
