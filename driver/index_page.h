// The index page of a run with --html: built from the jobs' outcomes in input order, so it is
// the same for any number of workers, and put in place in one step.
#pragma once

#include "driver/extract_job.h"

#include <vector>

// Writes index.html into the output directory. True when it is in place; else the failure is
// printed (a line on standard output, the reason on standard error) and the page is not
// there (an earlier one stays as it was).
bool write_index_page(const std::vector<archive_job> &jobs,
                      const std::vector<job_outcome> &outcomes, const run_settings &settings);
