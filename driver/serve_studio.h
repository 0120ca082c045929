// The studio's state (--serve), apart from HTTP: the archives as read, their pictures as
// --list --json lists them, and the edits pending for each. A file given for a picture is
// checked by the archive editor against the archive as read, as --put --dry-run checks it, and
// its verdict is told in --put's words; a save puts every pending edit of one archive in at
// once, as --put does: all or nothing, a new file renamed over the archive under the put's
// lock, and only if the archive still holds the bytes the studio read. Safe to call from many
// threads at once.
#pragma once

#include "ar2bmp/edit.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// An answer: an HTTP status and its body (JSON, or a picture file).
struct studio_answer {
    int status = 200;
    std::string body;
};

class studio {
  public:
    studio();
    ~studio();
    studio(const studio &) = delete;
    studio &operator=(const studio &) = delete;

    // Reads every archive the inputs name (wildcards as elsewhere). What cannot be read is
    // said on standard error and left out; false when no archive is left.
    bool load(const std::vector<std::string> &inputs);

    // [{"index": A, "path": ..., "pending": count, "pictures": [...]}], each picture with the
    // fields of --list --json -f png and "pending".
    studio_answer archives();
    // One archive of that list: the page asks for it again after a save.
    studio_answer one_archive(std::size_t a);
    // The index the studio's page carries, so that it makes its cards without asking:
    // [{"path": ..., "pending": [numbers], "cards": [...]}], the cards as the index page's
    // (driver/html_page.h), every "<" escaped for a script element.
    std::string page_index();
    // Picture n of archive a as a PNG or BMP file: with its pending edit, unless stored.
    studio_answer picture(std::size_t a, int n, bool bmp, bool stored);
    // The verdict on file as picture n of archive a; without dry_run an accepted edit becomes
    // pending (in place of one before), a refused one leaves what was pending.
    studio_answer put(std::size_t a, int n, std::span<const std::uint8_t> file,
                      const std::string &from, bool map_colours, bool dry_run);
    studio_answer undo(std::size_t a, int n);
    studio_answer save(std::size_t a);

    // The edits not saved, as a note for standard error ("" when there are none).
    std::string pending_note();

  private:
    struct tools;
    class borrowed; // a set of tools for one request, given back however it ends
    struct entry;
    struct pending_edit;
    struct archive;

    std::unique_ptr<tools> take_tools();
    void give_back(std::unique_ptr<tools> t);
    studio_answer verdict(archive &ar, int n, std::shared_ptr<const ar2bmp::picture_file> file,
                          const std::string &from, bool map_colours, bool keep);
    bool list_pictures(archive &ar, tools &t);
    void add_archive_json(std::string &out, std::size_t a); // with mutex_ held

    std::mutex mutex_; // guards archives_ and the tools
    std::condition_variable tools_free_;
    std::vector<std::unique_ptr<tools>> idle_tools_;
    unsigned tools_made_ = 0;
    std::vector<std::unique_ptr<archive>> archives_;
    std::mutex save_mutex_; // one save at a time: saves share the guard slot of the new file
};
