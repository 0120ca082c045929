// The executable's main(): the host's start, then the program on the host's command line.
// Built twice: as ar2bmp, and with the studio (AR2BMP_SERVE) as ar2bmp-studio.
#include "driver/host.h"
#include "driver/program.h"
#ifdef AR2BMP_SERVE
#include "driver/serve.h"
#endif

int main(int argc, char **argv) {
    host_start();
#ifdef AR2BMP_SERVE
    serve_program = run_serve;
#endif
    return run_program(host_arguments(argc, argv));
}
