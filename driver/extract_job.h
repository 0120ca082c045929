// One archive's work, as a worker does it: open, extract into files or a listing, close.
// Everything it would print is gathered in its outcome, for the one place that prints in
// input order.
#pragma once

#include "ar2bmp/ar2bmp.h"
#include "driver/finisher.h"
#include "driver/html_page.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum class output_format { bmp, png };
enum class listing { none, text, json };

using file_identity = std::pair<std::uint64_t, std::uint64_t>; // device and file number

struct run_settings {
    std::string output_dir; // where files go, with its trailing separator, or ""
    output_format format = output_format::bmp;
    listing list = listing::none;
    bool html = false; // --html: the outcomes carry the index page's cards
    // The run's archives by identity, to their paths: no picture file is written over one.
    std::map<file_identity, std::string> archives;
};

struct archive_job {
    std::string path;      // the archive's full path, as printed
    std::string file_name; // its name without the directory
    // Instead of an archive, a note for standard error: a match that is not a regular file,
    // a directory named as an archive (skipped says why, for the index page), a pattern that
    // matches nothing, or (ends_run) a path that names nothing or a listing that failed,
    // which ends the run there. No path line.
    std::string problem;
    const char *skipped = nullptr;
    bool ends_run = false;
    // The file's identity, as the host listing gave it (see host_entry).
    std::uint64_t device = 0, file = 0;
    bool linked = false;
    std::vector<std::string> link_names;
};

struct job_outcome {
    std::string listing;              // for standard output, after the path line
    std::string notes;                // for standard error
    std::string failure;              // the failure message that ends the run, or ""
    std::string reason;               // for standard error after the failure: the system's reason
    bool out_of_memory = false;       // the job failed for want of memory
    std::vector<page_card> cards;     // with --html: every picture, in walk order
    std::vector<std::string> written; // the names of the picture files written, in order
    const char *skipped = nullptr;    // why the archive was not read (too large), or nullptr
    bool failed = false;              // the run ends here (failure, or a note that ends it)
};

// What one worker owns: made once, used for every archive it takes.
struct worker_tools {
    ar2bmp::extractor extractor;
    std::unique_ptr<ar2bmp::encoder> encoder; // none for a listing
    std::unique_ptr<finisher> files;          // puts its picture files in place; none for a listing
};

void run_archive_job(const archive_job &job, const run_settings &settings, worker_tools &tools,
                     job_outcome &outcome);

// Why a match that is not a regular file is skipped.
inline constexpr char not_regular_file[] = "not a regular file";
// Why a directory named as an archive is skipped.
inline constexpr char a_directory[] = "a directory";

// The extension of the output files: ".BMP" or ".PNG".
const char *output_extension(output_format format);

// One picture as --list --json lists it: a JSON object on one line, without the line feed;
// more (", \"key\": value" pairs) goes before its closing brace.
std::string listing_json(const std::string &archive, const ar2bmp::picture &p,
                         const std::string &name, const char *reason, const std::string &more);

// Why a picture cannot be written in format (the encoder's own check), or nullptr.
const char *picture_reason(const ar2bmp::picture &p, output_format format);
