// The page is made whole in memory and handed to the host, which writes it under a new name
// beside its target and renames it over index.html: no half page ever stands under that name,
// and an interrupt removes the new file.
#include "driver/index_page.h"
#include "driver/host.h"

#include <span>

bool write_index_page(const std::vector<archive_job> &jobs,
                      const std::vector<job_outcome> &outcomes, const run_settings &settings) {
    std::vector<page_section> sections;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].problem.empty() || jobs[i].skipped != nullptr) // not a pattern's "no file"
            sections.push_back({jobs[i].path, outcomes[i].cards, outcomes[i].skipped});
    std::string page = html_page(sections, host_names_ignore_case ? host_fold_case : nullptr);
    std::string target = settings.output_dir + "index.html";
    std::string reason;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(page.data()), page.size());
    // Every worker has ended: the first one's slot of files in progress guards the new file.
    if (host_replace_file(0, target, target, bytes, reason))
        return true;
    host_print("file write error![" + target + "]\n");
    host_print_error("ar2bmp: the index page was not written: " + reason + "\n");
    return false;
}
