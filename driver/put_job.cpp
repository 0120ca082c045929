// --put in the program: picture arguments to running numbers, files to pictures, the library's
// archive editor, then one line per picture on standard output and the new archive written
// by the host's replace. Every failure is reported before the run ends, so that one run names
// every picture that cannot go in; any failure means nothing is written.
#include "driver/put_job.h"
#include "ar2bmp/edit.h"
#include "driver/directories.h"
#include "driver/host.h"
#include "driver/put_lock.h"
#include "driver/put_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Messages name what failed first, in the program's form.
struct messages {
    bool failed = false;
    void fail(const std::string &what, const std::string &reason) {
        host_print_error("ar2bmp: " + what + ": " + reason + "\n");
        failed = true;
    }
    void note(const std::string &what, const std::string &text) {
        host_print_error("ar2bmp: " + what + ": note: " + text + "\n");
    }
};

enum class read_outcome { ok, cannot_open, too_large, read_failed };

// Reads a file whole; for cannot_open, open_error is the system's reason.
read_outcome read_whole(const std::string &path, long long limit, std::vector<std::uint8_t> &out,
                        std::string &open_error) {
    errno = 0;
    std::FILE *file = host_open(path, "rb");
    if (file == nullptr) {
        // The host refuses to open what is not a regular file (a FIFO would wait for a
        // writer) with EINVAL.
        open_error = errno == EINVAL ? "not a regular file"
                     : errno != 0    ? std::strerror(errno)
                                     : "cannot be opened";
        return read_outcome::cannot_open;
    }
    read_outcome result = read_outcome::read_failed;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0 && (size = std::ftell(file)) >= 0 &&
        std::fseek(file, 0, SEEK_SET) == 0) {
        if (size > limit) {
            result = read_outcome::too_large;
        } else {
            out.resize(static_cast<std::size_t>(size));
            if (std::fread(out.data(), 1, out.size(), file) == out.size() &&
                std::fgetc(file) == EOF && !std::ferror(file))
                result = read_outcome::ok;
        }
    }
    std::fclose(file);
    return result;
}

std::string read_problem(read_outcome r, const std::string &open_error) {
    switch (r) {
    case read_outcome::ok:
        return "";
    case read_outcome::cannot_open:
        return "cannot open the file: " + open_error;
    case read_outcome::too_large:
        return "the file is too large";
    case read_outcome::read_failed:
        break;
    }
    return "cannot read the file";
}

std::string number_list(const std::vector<int> &numbers) {
    std::string text;
    for (int n : numbers)
        text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

// The arguments that gave a number, for messages: "A.PNG" or "A.PNG, 3=B.PNG".
std::string arguments_for(int number, const std::vector<picture_argument> &given) {
    std::string text;
    for (const picture_argument &a : given)
        if (a.number == number)
            text += (text.empty() ? "" : ", ") + a.argument;
    return text;
}

// The line of one picture: the file given, the picture, what changes, the room it needs and
// the room its place has.
std::string picture_line(const ar2bmp::put_result &r, const std::string &from) {
    char offset[48];
    std::snprintf(offset, sizeof offset, "%lu (0x%lX)", static_cast<unsigned long>(r.offset),
                  static_cast<unsigned long>(r.offset));
    std::string line = from + "  picture " + std::to_string(r.number) + ", " +
                       ar2bmp::kind_name(r.kind) + " at offset " + offset + ": " +
                       ar2bmp::change_name(r.what) + ", needs " + std::to_string(r.needed) +
                       " bytes, its place has " + std::to_string(r.available);
    if (r.palette_entries_changed > 0)
        line += ", " + std::to_string(r.palette_entries_changed) +
                (r.palette_entries_changed == 1 ? " palette entry changed"
                                                : " palette entries changed");
    return line + "\n";
}

std::vector<std::string> note_texts(const ar2bmp::put_result &r) {
    std::vector<std::string> notes;
    if (r.pixels_cut > 0)
        notes.push_back(std::to_string(r.pixels_cut) +
                        (r.pixels_cut == 1 ? " pixel lost" : " pixels lost") +
                        " the low bits of a colour channel (5 bits are kept)");
    if (r.transparency_ignored)
        notes.push_back("transparency ignored: the archive's pictures have none");
    if (r.pixels_mapped > 0) {
        char distance[32];
        std::snprintf(distance, sizeof distance, "%.1f", r.largest_distance);
        bool one = r.pixels_mapped == 1;
        notes.push_back(std::to_string(r.pixels_mapped) +
                        (one ? " pixel of a colour not in the palette took"
                             : " pixels of colours not in the palette took") +
                        " the nearest palette colour (largest distance " + distance + ")");
    }
    if (!r.shared_with.empty())
        notes.push_back("picture " + std::to_string(r.number) + " shares its stored bytes with " +
                        number_list(r.shared_with) + ", which get the same picture");
    return notes;
}

// The arguments with every pattern replaced by the files it matches: a PICTURE whose last
// component holds "*" or "?" (the Windows shell leaves patterns to the program; a pattern a
// POSIX shell left as it was matched nothing there either).
std::vector<std::string> expanded(const std::vector<std::string> &arguments, messages &m) {
    std::vector<std::string> out;
    std::vector<host_entry> entries;
    for (const std::string &a : arguments) {
        std::string name(file_part(a));
        std::size_t digits = a.find_first_not_of("0123456789");
        bool numbered = digits > 0 && digits < a.size() && a[digits] == '='; // N=FILE
        if (numbered || name.find_first_of("*?") == std::string::npos) {
            out.push_back(a);
            continue;
        }
        entries.clear();
        std::string failure;
        if (!host_find(a, entries, failure)) {
            host_print_error(failure); // a whole line, naming the path
            m.failed = true;
            continue;
        }
        std::size_t before = out.size();
        for (const host_entry &e : entries)
            if (e.kind == entry_kind::regular)
                out.push_back(a.substr(0, a.size() - name.size()) + e.name);
        if (out.size() == before)
            m.fail(a, "no file matches");
    }
    return out;
}

// Every picture argument read and checked; the ones that went wrong are reported.
void read_pictures(const put_settings &s, const std::string &base, messages &m,
                   std::vector<picture_argument> &given,
                   std::vector<std::unique_ptr<ar2bmp::picture_file>> &files) {
    std::vector<std::uint8_t> content;
    for (const std::string &argument : expanded(s.pictures, m)) {
        picture_argument a;
        std::string reason;
        if (!read_picture_argument(base, argument, a, reason)) {
            m.fail(argument, reason);
            continue;
        }
        std::string open_error;
        read_outcome r = read_whole(a.path, put_picture_file_limit, content, open_error);
        if (r != read_outcome::ok) {
            m.fail(a.path, read_problem(r, open_error));
            continue;
        }
        auto file = std::make_unique<ar2bmp::picture_file>();
        if (ar2bmp::status s = ar2bmp::read_picture_file(content, *file); s != ar2bmp::status::ok) {
            m.fail(a.path, ar2bmp::message(s, *file));
            continue;
        }
        given.push_back(a);
        files.push_back(std::move(file));
    }
}

std::string target_of(const put_settings &s) {
    if (s.output_dir.empty())
        return s.archive;
    std::string dir = s.output_dir;
    char last = dir.back();
    if (last != '/' && last != '\\' && last != ':')
        dir += host_separator;
    return dir.append(file_part(s.archive));
}

// Takes the lock of the file the put replaces, with the notes of what a killed put left;
// false with the message's text in problem.
bool lock_target(const std::string &target, put_lock &lock, messages &m, std::string &problem) {
    std::string real;
    std::vector<put_note> notes;
    bool taken = host_link_target(target, real, problem) && lock.take(real, notes, problem);
    for (const put_note &n : notes)
        m.note(n.what, n.text);
    return taken;
}

// The archive's bytes; false after a message.
bool read_archive(const std::string &path, std::vector<std::uint8_t> &archive, messages &m) {
    std::string open_error;
    read_outcome read =
        read_whole(path, static_cast<long long>(ar2bmp::archive_capacity), archive, open_error);
    if (read != read_outcome::ok)
        m.fail(path, read == read_outcome::too_large
                         ? ar2bmp::status_text(ar2bmp::status::too_large)
                         : read_problem(read, open_error));
    return read == read_outcome::ok;
}

// Holds the archive replaced in place before it is read; false after a message. A path that
// names no archive (its directory missing, so that no lock can be made there) says so.
bool lock_archive(const std::string &path, put_lock &lock, messages &m) {
    std::string problem;
    if (lock_target(path, lock, m, problem))
        return true;
    std::vector<std::uint8_t> archive;
    if (lock.busy() || read_archive(path, archive, m))
        m.fail(path, problem);
    return false;
}

// Writes the new archive where it goes, under the lock of the file it replaces, unless the
// archive changed since it was read; false after a message.
bool write_archive(const put_settings &s, const std::vector<std::uint8_t> &archive,
                   const std::vector<std::uint8_t> &new_archive, put_lock &lock, messages &m) {
    std::string target = target_of(s);
    // Nothing changed: the archive already holds these bytes.
    if (s.output_dir.empty() && new_archive == archive)
        return true;
    std::string reason;
    if (!s.output_dir.empty() && !make_directories(s.output_dir, reason)) {
        m.fail(s.output_dir, "cannot make the output directory: " + reason);
        return false;
    }
    if (!lock.held() && !lock_target(target, lock, m, reason)) {
        m.fail(target, reason);
        return false;
    }
    bool changed = false;
    auto as_read = [&](std::string &why) {
        changed = !unchanged_since_read(s.archive, archive, why);
        return !changed;
    };
    if (!host_replace_file(0, target, s.archive, new_archive, reason, as_read)) {
        if (changed)
            m.fail(s.archive, reason + "; nothing was written: run this --put again on the "
                                       "archive as it is now");
        else
            m.fail(target, "the new archive was not written (" + reason + "); " +
                               (s.output_dir.empty() ? "the archive is unchanged"
                                                     : s.archive + " is unchanged"));
        return false;
    }
    return true;
}

// The lines of the pictures that go in; a message for each that does not, and the notes.
std::string report_results(const ar2bmp::put_report &report,
                           const std::vector<picture_argument> &given, messages &m) {
    std::string lines;
    for (const ar2bmp::put_result &r : report.pictures) {
        put_words words = words_for(r, arguments_for(r.number, given));
        if (!words.refusal.empty()) {
            m.fail(arguments_for(r.number, given), words.refusal);
            continue;
        }
        for (const std::string &note : words.notes)
            m.note(arguments_for(r.number, given), note);
        lines += words.line;
    }
    return lines;
}

int put_pictures(const put_settings &s) {
    messages m;
    std::string base(ar2bmp::base_name(file_part(s.archive)));
    // An archive replaced in place is held from before it is read; one written elsewhere (-o)
    // only while it is written, as its target is not read.
    put_lock lock;
    if (!s.dry_run && s.output_dir.empty() && !lock_archive(s.archive, lock, m))
        return 1;
    std::vector<std::uint8_t> archive;
    if (!read_archive(s.archive, archive, m))
        return 1;
    std::vector<picture_argument> given;
    std::vector<std::unique_ptr<ar2bmp::picture_file>> files;
    read_pictures(s, base, m, given, files);
    std::vector<ar2bmp::replacement> replacements;
    for (std::size_t i = 0; i < given.size(); ++i) {
        replacements.emplace_back(given[i].number, *files[i]);
        replacements.back().map_colours = s.map_colours;
    }

    ar2bmp::archive_editor editor;
    std::vector<std::uint8_t> new_archive;
    ar2bmp::put_report report;
    ar2bmp::status put = editor.put(archive, replacements, new_archive, report);
    std::string lines = report_results(report, given, m);
    if (put != ar2bmp::status::ok && !m.failed)
        m.fail(s.archive, ar2bmp::status_text(put));
    // A dry run tells about every picture that would go in; a real one only once it went in.
    if (s.dry_run)
        host_print(lines);
    if (m.failed)
        return 1;
    if (s.dry_run)
        return 0;
    if (!write_archive(s, archive, new_archive, lock, m))
        return 1;
    host_print(lines);
    return 0;
}

} // namespace

bool read_file_whole(const std::string &path, long long limit, std::vector<std::uint8_t> &out,
                     std::string &problem) {
    std::string open_error;
    read_outcome r = read_whole(path, limit, out, open_error);
    problem = read_problem(r, open_error);
    return r == read_outcome::ok;
}

put_words words_for(const ar2bmp::put_result &r, const std::string &from) {
    put_words words;
    if (r.why != ar2bmp::status::ok) {
        words.refusal = "picture " + std::to_string(r.number) + " " + ar2bmp::message(r.why, r) +
                        (r.why == ar2bmp::status::not_in_palette
                             ? "; --map-colours gives each the nearest palette colour, "
                               "or reduce the picture to its palette's colours"
                             : "");
        return words;
    }
    words.line = picture_line(r, from);
    words.notes = note_texts(r);
    return words;
}

int run_put(const put_settings &s) {
    try {
        return put_pictures(s);
    } catch (const std::bad_alloc &) {
        // The editor's buffers, a picture file or the new archive.
        host_print_bytes(host_out_of_memory_message);
        return 1;
    }
}
