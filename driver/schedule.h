// Runs the archive jobs on a set of workers, in parallel, with everything printed in input
// order: as a run on one worker would print it.
#pragma once

#include "driver/extract_job.h"

#include <memory>
#include <vector>

// Groups of jobs that must run one after another, in input order: those whose output names
// can meet (one base name a prefix of the other's, letter case folded as the host folds it:
// "A" numbers into "A240" as "A2" numbers into "A240"), those where one's archive may be
// another's output (an archive named like "A00.BMP" after or before "A.ARC", or a link
// through such a name), and archives that are one file (device and file number). Returns
// each job's group.
std::vector<std::size_t> conflict_groups(const std::vector<archive_job> &jobs);

// Processes every job and prints its path line (unless JSON), its listing and its notes, in
// input order. At a failure no later job is started, the earlier ones finish, and the first
// failure in input order is printed. One worker runs on the calling thread, each job after
// its path line. When fewer than wanted workers run, a note says so. Returns the exit
// status: 0, or 1 after a failure.
int run_jobs(const std::vector<archive_job> &jobs, const run_settings &settings,
             std::vector<std::unique_ptr<worker_tools>> &workers, std::size_t wanted);

// The note for a run on fewer workers than were wanted, for the reason why.
std::string fewer_jobs_note(std::size_t jobs, std::size_t wanted, const char *why);
