// The program's run: reads the options, chooses the inputs, makes the workers' tools, lists
// the archives that match each input path and runs them. Files go to the program's own
// directory unless --output names another.
#include "driver/directories.h"
#include "driver/host.h"
#include "driver/options.h"
#include "driver/program.h"
#include "driver/put_job.h"
#include "driver/schedule.h"

#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace {

// Held back while the workers are made: the run's texts, and for each worker its two thread
// stacks (its own and its finisher's, 1 MiB and a guard page each) and what one archive needs
// beyond the worker's own buffers (its listing's texts, names, the file streams).
constexpr std::size_t memory_reserve = 8 << 20;
constexpr std::size_t reserve_per_worker = 3 << 20;

std::string output_directory(const options &o, const std::vector<std::string> &arguments) {
    if (o.output_dir.empty())
        return arguments.empty() ? std::string() : std::string(directory_part(arguments[0]));
    std::string dir = o.output_dir;
    char last = dir.back();
    if (last != '/' && last != '\\' && last != ':')
        dir += host_separator;
    return dir;
}

bool has_wildcards(const std::string &input) {
    return input.find_first_of("*?", last_component(input)) != std::string::npos;
}

// The job for one match of input.
archive_job job_for(const std::string &input, host_entry &e) {
    archive_job job;
    job.path = std::string(directory_part(input)) + e.name;
    job.file_name = e.name;
    if (e.kind == entry_kind::other) {
        job.problem = "ar2bmp: " + job.path + ": skipped: " + not_regular_file + "\n";
        job.skipped = not_regular_file;
    } else if (e.kind == entry_kind::directory) {
        job.problem = "ar2bmp: " + job.path + ": skipped: " + a_directory + "\n";
        job.skipped = a_directory;
    }
    job.device = e.device;
    job.file = e.file;
    job.linked = e.linked;
    job.link_names = std::move(e.link_names);
    return job;
}

// Every archive the inputs name, in input order. Directories that a pattern matches are
// passed over; a directory named as an archive, and other files that are not regular, are
// skipped with a note, and so is a pattern that matches nothing. A path that names nothing,
// or a listing that fails, ends the run there: a mistyped name is a mistake, not an empty run.
std::vector<archive_job> list_archives(const std::vector<std::string> &inputs) {
    std::vector<archive_job> jobs;
    std::vector<host_entry> entries;
    for (const std::string &input : inputs) {
        entries.clear();
        std::string failure;
        bool listed = host_find(input, entries, failure);
        bool pattern = has_wildcards(input);
        for (host_entry &e : entries)
            if (!pattern || e.kind != entry_kind::directory)
                jobs.push_back(job_for(input, e));
        if (listed && entries.empty()) {
            archive_job job;
            job.path = input;
            job.problem = "ar2bmp: " + input + ": no file matches\n";
            jobs.push_back(std::move(job));
        }
        if (!listed) {
            archive_job job;
            job.path = input;
            job.problem = failure;
            job.ends_run = true;
            jobs.push_back(std::move(job));
            break;
        }
    }
    return jobs;
}

// The archives by identity, so that no picture file is written over one of them.
std::map<file_identity, std::string> archive_identities(const std::vector<archive_job> &jobs) {
    std::map<file_identity, std::string> archives;
    for (const archive_job &job : jobs)
        if (job.problem.empty() && (job.device != 0 || job.file != 0))
            archives.emplace(file_identity{job.device, job.file}, job.path);
    return archives;
}

// An archive of more than one name may be a file of the output directory under another name
// (a hard link to a bitmap another archive writes): its names there are added to the names it
// goes by, for the grouping, as a symbolic link's are.
void add_output_names(std::vector<archive_job> &jobs, const std::string &output_dir) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<archive_job *>> linked;
    for (archive_job &job : jobs)
        if (job.linked && (job.device != 0 || job.file != 0))
            linked[{job.device, job.file}].push_back(&job);
    if (linked.empty())
        return;
    std::vector<host_entry> entries;
    std::string failure;
    host_find(output_dir + "*", entries, failure); // what cannot be listed cannot be written
    for (const host_entry &e : entries) {
        auto it = e.linked ? linked.find({e.device, e.file}) : linked.end();
        if (it != linked.end())
            for (archive_job *job : it->second)
                job->link_names.push_back(e.name);
    }
}

// Makes the encoder's PNG buffers now, by writing a picture of one pixel, so that memory for
// them is found missing here and not in the middle of the run.
void make_png_buffers(ar2bmp::encoder &encoder) {
    static const std::uint8_t pixel[2] = {0, 0};
    ar2bmp::picture p;
    p.width = 1;
    p.height = 1;
    p.pixels = pixel;
    std::vector<std::uint8_t> out;
    ar2bmp::memory_sink sink(out);
    encoder.write_png(p, sink);
}

// One set of tools per worker, the first required, the others as memory allows, each with
// room left after it for the run's small allocations (texts, thread stacks). Made one by one,
// then given back from the last until that room can be had, the number of workers never
// grows as memory shrinks. Empty when not even the first can be had.
std::vector<std::unique_ptr<worker_tools>> make_workers(unsigned count, bool with_encoder,
                                                        bool with_png) {
    std::vector<std::unique_ptr<worker_tools>> workers;
    for (unsigned i = 0; i < count; ++i) {
        try {
            auto tools = std::make_unique<worker_tools>();
            if (with_encoder) {
                tools->encoder = std::make_unique<ar2bmp::encoder>();
                tools->files = std::make_unique<finisher>(i * finisher::depth);
            }
            if (with_png)
                make_png_buffers(*tools->encoder);
            workers.push_back(std::move(tools));
        } catch (const std::bad_alloc &) {
            break;
        }
    }
    // One worker runs on the main thread, which needs no stack of its own.
    // The room is asked of operator new by a call, not a new-expression, which the compiler
    // may leave out when its memory is not used (clang does, and takes it as had).
    while (workers.size() > 1) {
        void *room =
            ::operator new(memory_reserve + workers.size() * reserve_per_worker, std::nothrow);
        ::operator delete(room);
        if (room != nullptr)
            break;
        workers.pop_back();
    }
    return workers;
}

// Each worker holds an archive and an output file open at a time; the standard streams, a
// listing and the index page need a few more.
unsigned jobs_within_open_files(unsigned wanted) {
    constexpr unsigned files_per_worker = 2, files_besides = 12;
    unsigned limit = host_open_files_limit();
    unsigned fit =
        limit > files_besides + files_per_worker ? (limit - files_besides) / files_per_worker : 1;
    return wanted < fit ? wanted : fit;
}

// On standard output, unless that holds a listing.
void print_out_of_memory(const options &o) {
    if (o.settings.list == listing::none)
        host_print_bytes(host_out_of_memory_message);
    else
        host_print_error_bytes(host_out_of_memory_message);
}

// The run after the options; returns its exit status.
int run(options &o, const std::vector<std::string> &arguments) {
    if (!o.put_archive.empty()) {
        host_guard_files(2); // the new archive while it is written, and the lock (put_lock.h)
        return run_put({o.put_archive, o.output_dir, o.dry_run, o.inputs, o.map_colours});
    }
    if (o.serve) {
        if (serve_program != nullptr)
            return serve_program(o);
        std::string reason;
        host_run_beside(studio_program, arguments, reason);
        host_print_error("ar2bmp: --serve is not available: " + reason + "\n");
        return 1;
    }
    if (o.inputs.empty()) {
        std::string picked;
        if (!host_pick_input(picked))
            return 1;
        o.inputs.push_back(picked);
    }
    o.settings.output_dir = output_directory(o, arguments);
    if (!o.output_dir.empty()) {
        std::string reason;
        if (!make_directories(o.output_dir, reason)) {
            host_print_error("ar2bmp: cannot make the output directory " + o.output_dir + ": " +
                             reason + "\n");
            return 1;
        }
    }
    std::vector<archive_job> jobs = list_archives(o.inputs);
    if (o.settings.list == listing::none) {
        add_output_names(jobs, o.settings.output_dir);
        o.settings.archives = archive_identities(jobs);
    }
    unsigned wanted = jobs_within_open_files(o.jobs > 0 ? o.jobs : host_processors());
    if (wanted > jobs.size())
        wanted = jobs.empty() ? 1 : static_cast<unsigned>(jobs.size());
    bool with_encoder = o.settings.list == listing::none;
    std::vector<std::unique_ptr<worker_tools>> workers =
        make_workers(wanted, with_encoder, with_encoder && o.settings.format == output_format::png);
    if (workers.empty()) {
        print_out_of_memory(o);
        return 1;
    }
    host_guard_files(workers.size() * finisher::depth);
    return run_jobs(jobs, o.settings, workers, wanted);
}

} // namespace

int (*serve_program)(const options &o) = nullptr;

std::vector<archive_job> list_input_archives(const std::vector<std::string> &inputs) {
    return list_archives(inputs);
}

int run_program(const std::vector<std::string> &arguments) {
    options o;
    int status = 0;
    switch (parse_options(arguments, o)) {
    case parse_result::done:
        break;
    case parse_result::bad:
        status = 2;
        break;
    case parse_result::run:
        try {
            status = run(o, arguments);
        } catch (const std::bad_alloc &) {
            // Memory for the listing or the schedule: the run cannot start or go on.
            print_out_of_memory(o);
            status = 1;
        }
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
