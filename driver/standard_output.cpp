// Standard output's failures, the same on every host: the first failed write, flush or close
// is remembered, so that the run can end with a failure that names it. The hosts' print
// functions report to it.
#include "driver/host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int output_error = 0; // errno of the first failed write, flush or close of standard output

} // namespace

void note_output_error() {
    if (output_error == 0)
        output_error = errno != 0 ? errno : EIO;
}

bool host_output_failed() {
    return output_error != 0;
}

bool host_close_output(std::string &reason) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        note_output_error();
    if (std::fclose(stdout) != 0)
        note_output_error();
    if (output_error == 0)
        return true;
    reason = std::strerror(output_error);
    return false;
}
