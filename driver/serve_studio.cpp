// The studio's state. Each archive is kept as the bytes read (shared, so that a picture can be
// drawn from them while a save replaces them); a pending edit keeps its file read and the
// picture it would become, taken from the archive the editor made for it alone, so what the
// page shows is what a save writes.
#include "driver/serve_studio.h"
#include "driver/extract_job.h"
#include "driver/host.h"
#include "driver/html_page.h"
#include "driver/program.h"
#include "driver/put_job.h"
#include "driver/put_lock.h"
#include "driver/utf8.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

namespace {

// At most this many sets of tools (about 20 MB each) at once; more requests wait for one.
constexpr unsigned most_tools = 4;

// How long a save waits for another put's lock.
constexpr int lock_wait_ms = 5000;

// Gives a JSON array: an empty vector becomes [], and two texts a and b become ["a", "b"]. An out
// longer than its opening bracket means an element went before, so a comma is due.
std::string json_list(const std::vector<std::string> &texts) {
    std::string out = "[";
    for (const std::string &t : texts)
        out += (out.size() > 1 ? ", " : "") + json_string(t);
    return out + "]";
}

// An empty text stands for "nothing to say" and becomes JSON null, without quotes, so the page can
// tell it from a text.
std::string json_or_null(const std::string &text) {
    return text.empty() ? "null" : json_string(text);
}

studio_answer answer(int status, const std::string &reason) {
    return {status, "{\"reason\": " + json_string(reason) + "}"};
}

// Keeps picture number of a walk, pixels and palette copied.
class keep_picture final : public ar2bmp::picture_sink {
  public:
    explicit keep_picture(int number) : number_(number) {}
    bool deliver(const ar2bmp::picture &p) override {
        // True lets the walk go on to the next picture; the false below ends it, so nothing after
        // the wanted picture is read for this sink.
        if (p.number != number_)
            return true;
        // The picture's spans live only until deliver returns, so they are copied into an
        // owned_picture here.
        kept = ar2bmp::owned_picture(p);
        found = true;
        return false;
    }
    ar2bmp::owned_picture kept;
    bool found = false;

  private:
    int number_;
};

// The largest distance of a colour mapping, as --put's note gives it.
std::string distance_text(double distance) {
    // snprintf keeps within the buffer. The result goes into the verdict unquoted, as a JSON
    // number: 12.34 becomes 12.3.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", distance);
    return text;
}

std::string without_line_feed(std::string text) {
    // back() on an empty string is undefined, so emptiness is tested first. One line feed at most
    // is taken off.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

// The working objects one request needs. A set serves one request at a time and is then used again
// by another, through studio::borrowed.
struct studio::tools {
    ar2bmp::extractor extractor;
    ar2bmp::encoder encoder;
    ar2bmp::archive_editor editor;
};

// A picture as listed: its facts without pixels, its name and why it cannot be written.
struct studio::entry {
    ar2bmp::picture facts;
    std::string name;
    const char *reason = nullptr;
};

// An accepted edit waiting for a save. The shared pointers make copying an edit cheap and let a
// request go on using a file or picture after the edit is erased from the map.
struct studio::pending_edit {
    std::string from;
    bool map_colours = false;
    // Its address also tells one edit from another: save compares it to see whether the edit was
    // replaced while it wrote.
    std::shared_ptr<const ar2bmp::picture_file> file;
    std::shared_ptr<const ar2bmp::owned_picture> result; // the picture it becomes
    std::string verdict;                                 // JSON
};

// One archive served. It lives on the heap behind a unique_ptr, so put and save can hold its
// address after they release mutex_. The members that change while serving are read and written
// with mutex_ held.
struct studio::archive {
    std::string path, base;
    // The vector is not altered once it is here: a save or a new reading puts another vector in
    // its place. Requests keep the old one through their own pointer, and comparing pointers tells
    // whether the archive has changed.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::vector<entry> pictures;
    std::map<int, pending_edit> pending;
    std::string cards_index; // its cards as the page carries them, made as they are listed
};

// Defined here rather than in the header, because destroying the unique_ptr members needs the
// complete types tools and archive.
studio::studio() = default;
studio::~studio() = default;

// Hands out an idle set if there is one, else makes one while fewer than most_tools exist, else
// waits. With four made and none idle, a fifth request sleeps until give_back wakes it.
std::unique_ptr<studio::tools> studio::take_tools() {
    std::unique_lock lock(mutex_);
    tools_free_.wait(lock, [&] { return !idle_tools_.empty() || tools_made_ < most_tools; });
    if (!idle_tools_.empty()) {
        std::unique_ptr<tools> t = std::move(idle_tools_.back());
        idle_tools_.pop_back();
        return t;
    }
    // The place is counted before the lock is released; otherwise two threads could both see three
    // sets and make a fifth.
    ++tools_made_;
    // A set is built outside the lock, so that other requests are not held up meanwhile.
    lock.unlock();
    try {
        return std::make_unique<tools>();
    } catch (const std::bad_alloc &) {
        // The set was not made, so its place is returned; left counted, it would lower the limit
        // for the rest of the run.
        std::lock_guard again(mutex_);
        --tools_made_;
        throw;
    }
}

void studio::give_back(std::unique_ptr<tools> t) {
    {
        std::lock_guard lock(mutex_);
        idle_tools_.push_back(std::move(t));
    }
    // One set came back, so one waiter is woken, after the lock is released so that it can take
    // the mutex at once.
    tools_free_.notify_one();
}

// Both constructor and destructor lock mutex_, which is not recursive, so a thread must not create
// or destroy one while it holds mutex_. Where a method needs both to its end, it declares this
// first and the lock after it: the lock is then released before the tools go back.
class studio::borrowed {
  public:
    borrowed(studio &s) : s_(s), t_(s.take_tools()) {}
    ~borrowed() { s_.give_back(std::move(t_)); }
    borrowed(const borrowed &) = delete;
    borrowed &operator=(const borrowed &) = delete;
    tools &operator*() { return *t_; }
    tools *operator->() { return t_.get(); }

  private:
    studio &s_;
    std::unique_ptr<tools> t_;
};

// Rebuilds pictures and cards_index from ar.bytes. The result tells whether the walk ended well;
// pictures delivered before a failure stay listed. An archive already being served needs mutex_
// held by the caller, as save does; load calls it before the archive joins archives_.
bool studio::list_pictures(archive &ar, tools &t) {
    struct lister final : ar2bmp::picture_sink {
        archive &ar;
        explicit lister(archive &a) : ar(a) {}
        bool deliver(const ar2bmp::picture &p) override {
            entry e;
            e.facts = p;
            // These spans would dangle once deliver returns, so the entry keeps only the facts
            // beside them.
            e.facts.pixels = {};
            e.facts.palette = {};
            e.name = ar2bmp::picture_name(ar.base, p.number, ".PNG");
            e.reason = picture_reason(p, output_format::png);
            ar.pictures.push_back(std::move(e));
            return true;
        }
    } sink(ar);
    // A save lists the same archive again; without this its pictures would be there twice.
    ar.pictures.clear();
    bool read = t.extractor.extract(*ar.bytes, sink) == ar2bmp::status::ok;
    std::vector<page_card> cards;
    for (const entry &e : ar.pictures) {
        const ar2bmp::picture &p = e.facts;
        cards.push_back({e.name, p.number, p.kind, p.offset, p.width, p.height, p.bits, p.used,
                         p.room, e.reason});
    }
    // Escaped once here, so that page_index can append it as it stands for each page.
    ar.cards_index = script_safe(section_index(cards));
    return read;
}

// One set of tools serves the whole loop. archives_ is filled without mutex_, so load must have
// returned before other threads use the studio.
bool studio::load(const std::vector<std::string> &inputs) {
    borrowed t(*this);
    for (const archive_job &job : list_input_archives(inputs)) {
        if (!job.problem.empty()) {
            host_print_error(job.problem);
            continue;
        }
        auto ar = std::make_unique<archive>();
        ar->path = job.path;
        ar->base = ar2bmp::base_name(job.file_name);
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        std::string problem;
        if (!read_file_whole(job.path, static_cast<long long>(ar2bmp::archive_capacity), *bytes,
                             problem)) {
            host_print_error("ar2bmp: " + job.path + ": left out: " + problem + "\n");
            continue;
        }
        ar->bytes = std::move(bytes);
        // The result is not looked at: an archive whose walk fails part of the way is still served
        // with the pictures found.
        list_pictures(*ar, *t);
        archives_.push_back(std::move(ar));
    }
    if (archives_.empty())
        host_print_error("ar2bmp: --serve: no archive to serve\n");
    return !archives_.empty();
}

void studio::add_archive_json(std::string &out, std::size_t a) {
    const archive &ar = *archives_[a];
    out += "{\"index\": ";
    out += std::to_string(a);
    out += ", \"path\": ";
    out += json_string(ar.path);
    out += ", \"pending\": ";
    out += std::to_string(ar.pending.size());
    out += ", \"pictures\": [";
    for (std::size_t i = 0; i < ar.pictures.size(); ++i) {
        const entry &e = ar.pictures[i];
        // Edits are keyed by the picture's number, not by its position in the list.
        bool pending = ar.pending.count(e.facts.number) > 0;
        out += i > 0 ? ",\n" : "\n";
        out += listing_json(ar.path, e.facts, e.name, e.reason,
                            pending ? ", \"pending\": true" : ", \"pending\": false");
    }
    out += "]}";
}

studio_answer studio::archives() {
    std::lock_guard lock(mutex_);
    std::string out = "[";
    for (std::size_t a = 0; a < archives_.size(); ++a) {
        out += a > 0 ? ",\n" : "\n";
        add_archive_json(out, a);
    }
    return {200, out + "]\n"};
}

studio_answer studio::one_archive(std::size_t a) {
    std::lock_guard lock(mutex_);
    if (a >= archives_.size())
        return answer(404, "no archive of that number");
    std::string out;
    add_archive_json(out, a);
    return {200, out + "\n"};
}

std::string studio::page_index() {
    std::lock_guard lock(mutex_);
    std::string out = "[";
    for (std::size_t a = 0; a < archives_.size(); ++a) {
        const archive &ar = *archives_[a];
        // Appended piece by piece, not joined with operator+: g++ 12 at -O3 takes the joined
        // temporaries for overlapping copies (GCC bug 105329), which -Werror makes a failed
        // build of the optimised presets.
        out += a > 0 ? ",\n" : "\n";
        out += "{\"path\": ";
        // The path is escaped for the script element here, unlike the cards, which were escaped
        // when they were listed.
        out += script_safe(json_string(ar.path));
        out += ", \"pending\": [";
        bool first = true;
        for (const auto &[number, edit] : ar.pending) {
            if (!first)
                out += ',';
            out += std::to_string(number);
            first = false;
        }
        out += "], \"cards\": ";
        out += ar.cards_index;
        out += '}';
    }
    return out + "]";
}

// Takes shared pointers under the lock, then extracts and encodes without it, so a slow picture
// does not stop other requests. A save may replace the archive's bytes meanwhile: this request
// still draws from the ones it took.
studio_answer studio::picture(std::size_t a, int n, bool bmp, bool stored) {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::shared_ptr<const ar2bmp::owned_picture> result;
    {
        std::lock_guard lock(mutex_);
        if (a >= archives_.size())
            return answer(404, "no archive of that number");
        archive &ar = *archives_[a];
        bytes = ar.bytes;
        auto it = ar.pending.find(n);
        if (!stored && it != ar.pending.end())
            result = it->second.result;
    }
    // Only after the block above has released mutex_, as borrowing locks it too.
    borrowed t(*this);
    keep_picture keep(n);
    if (result == nullptr) {
        t->extractor.extract(*bytes, keep);
        // Whether the picture was found decides, not the status of the walk, which the sink itself
        // cuts short.
        if (!keep.found)
            return answer(404, "no picture of that number");
    }
    // The view points into result or keep, and both last until the encoding below is done.
    ar2bmp::picture p = result != nullptr ? result->view() : keep.kept.view();
    if (p.refusal != nullptr)
        return answer(404, p.refusal);
    std::vector<std::uint8_t> file;
    ar2bmp::memory_sink sink(file);
    ar2bmp::status s = bmp ? t->encoder.write_bmp(p, sink) : t->encoder.write_png(p, sink);
    if (s != ar2bmp::status::ok)
        return answer(404, ar2bmp::message(s, p));
    return {200, std::string(file.begin(), file.end())};
}

// Tries the file alone against a snapshot of the archive, without the other pending edits; save is
// what tries them together. With keep, an accepted change is stored as pending, provided the
// archive still has the same bytes at the end.
studio_answer studio::verdict(archive &ar, int n, std::shared_ptr<const ar2bmp::picture_file> file,
                              const std::string &from, bool map_colours, bool keep) {
    // Checked against the archive as read, as --put --dry-run checks it; outside the lock, as
    // re-encoding takes a while.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    {
        std::lock_guard lock(mutex_);
        bytes = ar.bytes;
    }
    borrowed t(*this);
    // The replacement points into *file, so the file must outlive the put.
    ar2bmp::replacement replacements[] = {{n, *file}};
    replacements[0].map_colours = map_colours;
    std::vector<std::uint8_t> edited;
    ar2bmp::put_report report;
    ar2bmp::status s = t->editor.put(*bytes, replacements, edited, report);
    // No picture was judged at all, so there are no words for one: the general status is the
    // reason.
    if (report.pictures.empty())
        return answer(422, ar2bmp::status_text(s));
    const ar2bmp::put_result &r = report.pictures.front();
    put_words words = words_for(r, from);
    bool accepted = words.refusal.empty() && s == ar2bmp::status::ok;
    std::string json =
        std::string("{\"accepted\": ") + (accepted ? "true" : "false") +
        ", \"change\": " + (accepted ? json_string(ar2bmp::change_name(r.what)) : "null") +
        ", \"needed\": " + std::to_string(r.needed) +
        ", \"available\": " + std::to_string(r.available) +
        ", \"notes\": " + json_list(words.notes) + ", \"reason\": " + json_or_null(words.refusal) +
        ", \"line\": " + json_or_null(without_line_feed(words.line)) +
        ", \"map_colours\": " + (map_colours ? "true" : "false") +
        ", \"mapped\": " + std::to_string(r.pixels_mapped) +
        ", \"distance\": " + distance_text(r.largest_distance);
    // A file that gives the stored picture again is nothing to put: it undoes an edit before.
    bool unchanged = accepted && r.what == ar2bmp::put_result::change::unchanged;
    // A dry run leaves the earlier edit alone even when the file matches the stored picture.
    if (unchanged && keep) {
        std::lock_guard lock(mutex_);
        ar.pending.erase(n);
    }
    // Nothing is stored on this path. An accepted dry run or an unchanged picture answers 200, a
    // refusal 422, each with pending false.
    if (!accepted || !keep || unchanged)
        return {accepted ? 200 : 422, json + ", \"pending\": false}"};
    // The picture is read back out of the edited archive rather than taken from the file given, so
    // it shows whatever the encoding changed.
    keep_picture result(n);
    t->extractor.extract(edited, result);
    pending_edit edit{from, map_colours, std::move(file),
                      std::make_shared<const ar2bmp::owned_picture>(std::move(result.kept)),
                      json + ", \"pending\": true}"};
    std::lock_guard lock(mutex_);
    // Comparing addresses is enough: the local pointer keeps the old vector alive, so a new one
    // cannot have the same address.
    if (ar.bytes != bytes) // saved or read again meanwhile: the verdict is of the old bytes
        return answer(409, "the archive was written meanwhile: give the file again");
    ar.pending[n] = edit;
    return {200, edit.verdict};
}

// Finds the archive, decodes the file and leaves the judging to verdict. A file that cannot be
// decoded gets 422 and does not touch what was pending.
studio_answer studio::put(std::size_t a, int n, std::span<const std::uint8_t> file,
                          const std::string &from, bool map_colours, bool dry_run) {
    archive *ar = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (a >= archives_.size())
            return answer(404, "no archive of that number");
        // The address stays good after the lock is released, as archives_ holds pointers and no
        // request removes an archive.
        ar = archives_[a].get();
    }
    auto read = std::make_shared<ar2bmp::picture_file>();
    if (ar2bmp::status s = ar2bmp::read_picture_file(file, *read); s != ar2bmp::status::ok)
        return {422, "{\"accepted\": false, \"reason\": " + json_string(ar2bmp::message(s, *read)) +
                         ", \"notes\": [], \"pending\": false}"};
    return verdict(*ar, n, std::move(read), from, map_colours, !dry_run);
}

studio_answer studio::undo(std::size_t a, int n) {
    std::lock_guard lock(mutex_);
    if (a >= archives_.size())
        return answer(404, "no archive of that number");
    // erase gives 0 or 1 here. With no edit to undo the answer is still 200, with undone false.
    bool had = archives_[a]->pending.erase(n) > 0;
    return {200, std::string("{\"undone\": ") + (had ? "true" : "false") + "}"};
}

// Copies the bytes and edits under the lock, builds the new archive and writes it without the
// lock, then takes the lock again to bring the studio's state up to date. Until then pages and
// pictures are served from the old state.
studio_answer studio::save(std::size_t a) {
    // Held to the end of the save and taken before mutex_; taking the two in the other order
    // elsewhere could deadlock.
    std::lock_guard one_save(save_mutex_);
    archive *ar = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::map<int, pending_edit> edits;
    {
        std::lock_guard lock(mutex_);
        if (a >= archives_.size())
            return answer(404, "no archive of that number");
        ar = archives_[a].get();
        bytes = ar->bytes;
        // An edit given after this copy is not part of this save. The copy also keeps alive the
        // files the replacements point into.
        edits = ar->pending;
    }
    // Nothing pending counts as success, but written is false, as the file was not touched.
    if (edits.empty())
        return {200, "{\"saved\": true, \"written\": false, \"pictures\": [], \"messages\": []}"};
    borrowed t(*this);
    std::vector<ar2bmp::replacement> replacements;
    for (const auto &[number, edit] : edits) {
        replacements.emplace_back(number, *edit.file);
        replacements.back().map_colours = edit.map_colours;
    }
    std::vector<std::uint8_t> edited;
    ar2bmp::put_report report;
    ar2bmp::status s = t->editor.put(*bytes, replacements, edited, report);
    std::string pictures = "[";
    // Both must hold: the put as a whole succeeded and no picture has a refusal. One refused
    // picture stops the save of all.
    bool all_in = s == ar2bmp::status::ok;
    for (const ar2bmp::put_result &r : report.pictures) {
        put_words words = words_for(r, edits[r.number].from);
        all_in = all_in && words.refusal.empty();
        pictures += (pictures.size() > 1 ? ", " : "") + std::string("{\"number\": ") +
                    std::to_string(r.number) +
                    ", \"line\": " + json_or_null(without_line_feed(words.line)) +
                    ", \"reason\": " + json_or_null(words.refusal) +
                    ", \"notes\": " + json_list(words.notes) + "}";
    }
    pictures += "]";
    std::vector<std::string> messages;
    // Captures by reference, so each call reports the messages gathered up to then, including
    // notes added after this line.
    auto outcome = [&](int status, bool saved, const std::string &reason) {
        return studio_answer{status, std::string("{\"saved\": ") + (saved ? "true" : "false") +
                                         ", \"written\": " + (saved ? "true" : "false") +
                                         ", \"reason\": " + json_or_null(reason) +
                                         ", \"pictures\": " + pictures +
                                         ", \"messages\": " + json_list(messages) + "}"};
    };
    if (!all_in)
        return outcome(409, false,
                       s == ar2bmp::status::ok ? "not every picture goes in"
                                               : ar2bmp::status_text(s));
    std::vector<put_note> notes;
    std::string problem;
    // A --put holds the lock for the moment it takes to write: the save waits for it a while
    // (and then, as the archive has changed, says so) rather than fail at once.
    replace_outcome done = replace_outcome::busy;
    // The first try is made at once, then one after each sleep of 20 ms: waited runs 0, 20, ...
    // 4980, so at most 250 tries. Any outcome but busy ends the loop.
    for (int waited = 0; done == replace_outcome::busy && waited < lock_wait_ms; waited += 20) {
        if (waited > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Each try starts with no notes; otherwise those of a busy try would be told again.
        notes.clear();
        // The bytes the edits were built on go along, so that a file changed since is reported as
        // changed and not overwritten.
        done = replace_under_lock(ar->path, bytes.get(), edited, notes, problem);
    }
    for (const put_note &note : notes)
        messages.push_back("ar2bmp: " + note.what + ": note: " + note.text);
    // The edits are still pending after either failure, so the save can be asked for again.
    if (done == replace_outcome::busy || done == replace_outcome::failed)
        return outcome(done == replace_outcome::busy ? 409 : 500, false, problem);
    std::lock_guard lock(mutex_);
    if (done == replace_outcome::changed) {
        // Another program wrote it: the studio takes the archive as it is now, and the edits
        // stay pending for a save that checks them again.
        auto now = std::make_shared<std::vector<std::uint8_t>>();
        std::string why;
        // If this reading fails, the old bytes stay, and the list below is made from them again.
        if (read_file_whole(ar->path, static_cast<long long>(ar2bmp::archive_capacity), *now, why))
            ar->bytes = std::move(now);
        list_pictures(*ar, *t);
        return outcome(409, false,
                       problem + "; the studio has read it again, and the edits stay pending, "
                                 "to be checked again by the next save");
    }
    // A new vector, not a change to the old one: requests still drawing keep theirs, and a verdict
    // under way sees another address and answers 409.
    ar->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(edited));
    list_pictures(*ar, *t);
    // Edits pending since the save began are of the old bytes: they stay, to be given again.
    for (const auto &[number, edit] : edits) {
        auto it = ar->pending.find(number);
        // If picture 3 was given again during the write, its entry holds another file object than
        // the copy saved here, so it is not erased.
        if (it != ar->pending.end() && it->second.file == edit.file)
            ar->pending.erase(it);
    }
    return outcome(200, true, "");
}

// One line for each edit, in the order the archives were loaded and by picture number within each.
std::string studio::pending_note() {
    std::lock_guard lock(mutex_);
    std::string note;
    for (const std::unique_ptr<archive> &ar : archives_)
        for (const auto &[number, edit] : ar->pending)
            note += "ar2bmp: " + ar->path + ": picture " + std::to_string(number) + " (" +
                    edit.from + "): not saved\n";
    return note;
}
