// The program's entry: reads the options, chooses the inputs, makes the workers' tools, lists
// the archives that match each input path and runs them. Files go to the program's own
// directory unless --output names another.
#include "driver/host.h"
#include "driver/options.h"
#include "driver/put_job.h"
#include "driver/schedule.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

// The directory part of path: everything up to and including its last "\", ":" or "/";
// empty when it has none.
std::string directory_part(const std::string &path) {
    std::size_t cut = path.find_last_of("\\:/");
    return path.substr(0, cut == std::string::npos ? 0 : cut + 1);
}

std::string output_directory(const options &o, const std::vector<std::string> &arguments) {
    if (o.output_dir.empty())
        return directory_part(arguments.empty() ? "" : arguments[0]);
    std::string dir = o.output_dir;
    char last = dir.back();
    if (last != '/' && last != '\\' && last != ':')
        dir += host_separator;
    return dir;
}

// Every archive the inputs name, in input order; directories are passed over.
std::vector<archive_job> list_archives(const std::vector<std::string> &inputs) {
    std::vector<archive_job> jobs;
    std::vector<host_entry> entries;
    for (const std::string &input : inputs) {
        entries.clear();
        host_find(input, entries);
        std::string dir = directory_part(input);
        for (const host_entry &e : entries)
            if (!e.is_directory)
                jobs.push_back({dir + e.name, e.name});
    }
    return jobs;
}

// One set of tools per worker, the first required, the others as memory allows. Empty when
// not even the first can be had.
std::vector<std::unique_ptr<worker_tools>> make_workers(unsigned count, bool with_encoder) {
    std::vector<std::unique_ptr<worker_tools>> workers;
    for (unsigned i = 0; i < count; ++i) {
        try {
            auto tools = std::make_unique<worker_tools>();
            tools->slot = i;
            if (with_encoder)
                tools->encoder = std::make_unique<ar2bmp::encoder>();
            workers.push_back(std::move(tools));
        } catch (const std::bad_alloc &) {
            break;
        }
    }
    return workers;
}

// The run after the options; returns its exit status.
int run(options &o, const std::vector<std::string> &arguments) {
    if (!o.put_archive.empty())
        return run_put({o.put_archive, o.output_dir, o.dry_run, o.inputs});
    if (o.inputs.empty()) {
        std::string picked;
        if (!host_pick_input(picked))
            return 1;
        o.inputs.push_back(picked);
    }
    o.settings.output_dir = output_directory(o, arguments);
    if (!o.output_dir.empty()) {
        std::string reason;
        if (!host_make_directories(o.output_dir, reason)) {
            host_print_error("ar2bmp: cannot make the output directory " + o.output_dir + ": " +
                             reason + "\n");
            return 1;
        }
    }
    std::vector<archive_job> jobs = list_archives(o.inputs);
    unsigned wanted = o.jobs > 0 ? o.jobs : host_processors();
    if (wanted > jobs.size())
        wanted = jobs.empty() ? 1 : static_cast<unsigned>(jobs.size());
    std::vector<std::unique_ptr<worker_tools>> workers =
        make_workers(wanted, o.settings.list == listing::none);
    if (workers.empty()) {
        host_print_bytes(host_out_of_memory_message);
        return 1;
    }
    host_guard_files(workers.size());
    return run_jobs(jobs, o.settings, workers);
}

} // namespace

int main(int argc, char **argv) {
    host_start();
    std::vector<std::string> arguments = host_arguments(argc, argv);
    options o;
    int status = 0;
    switch (parse_options(arguments, o)) {
    case parse_result::done:
        break;
    case parse_result::bad:
        status = 2;
        break;
    case parse_result::run:
        status = run(o, arguments);
        break;
    }
    // Standard output is part of the result: a listing, the help or the path lines that
    // could not be written make the run a failure.
    std::string reason;
    if (!host_close_output(reason)) {
        host_print_error("ar2bmp: cannot write to standard output: " + reason + "\n");
        return status == 0 ? 1 : status;
    }
    return status;
}
