// One archive's work: its pictures become files, or lines of a listing. The failure texts
// are the program's interface and stand here once each.
#include "driver/extract_job.h"
#include "driver/host.h"
#include "driver/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

std::string format_offset(std::size_t offset) {
    // Offsets stay below the archive buffer's size, so they fit an unsigned long everywhere.
    char text[48];
    auto value = static_cast<unsigned long>(offset);
    std::snprintf(text, sizeof text, "%lu (0x%lX)", value, value);
    return text;
}

// Why a picture whose file would be one of the run's archives is not written.
constexpr char is_an_archive[] = "its file is one of the archives";

void note_not_written(job_outcome &outcome, const archive_job &job, const ar2bmp::picture &p,
                      const std::string &reason) {
    outcome.notes += "ar2bmp: " + job.path + ": picture at offset " + format_offset(p.offset) +
                     " not written: " + reason + "\n";
}

// Why a picture is not written in this format, or nullptr: the encoder's own check.
const char *not_written_reason(const ar2bmp::picture &p, output_format format) {
    ar2bmp::status s = ar2bmp::check_picture(
        p, format == output_format::png ? ar2bmp::file_format::png : ar2bmp::file_format::bmp);
    return s == ar2bmp::status::ok ? nullptr : ar2bmp::message(s, p);
}

// Whether the picture's record has a length and a room: the compressed kinds.
bool has_room(const ar2bmp::picture &p) {
    return p.kind == ar2bmp::picture_kind::compressed ||
           p.kind == ar2bmp::picture_kind::container_item;
}

// The bytes of one picture file, into the host's new file.
class new_file_sink final : public ar2bmp::byte_sink {
  public:
    new_file_sink(host_new_file &file, std::string &reason) : file_(file), reason_(reason) {}
    bool write(const std::uint8_t *data, std::size_t size) override {
        failed_ = failed_ || !host_write(file_, data, size, reason_);
        return !failed_;
    }
    bool failed() const { return failed_; }

  private:
    host_new_file &file_;
    std::string &reason_;
    bool failed_ = false;
};

// Removes the new file unless it was handed over: also when the encoder throws.
struct discard_unless_handed_over {
    host_new_file &file;
    bool handed_over = false;
    ~discard_unless_handed_over() {
        if (!handed_over)
            host_discard(file);
    }
};

class file_output final : public ar2bmp::picture_sink {
  public:
    file_output(const archive_job &job, const run_settings &settings, worker_tools &tools,
                job_outcome &outcome)
        : job_(job), settings_(settings), encoder_(*tools.encoder), files_(*tools.files),
          outcome_(outcome), base_(ar2bmp::base_name(job.file_name)) {}

    // Every file handed over is in place (or the archive failed) when the job ends, also
    // when the encoder throws.
    ~file_output() override {
        try {
            settle();
        } catch (const std::bad_alloc &) {
            // The job ends for want of memory already; its files are settled all the same.
        }
    }

    bool deliver(const ar2bmp::picture &p) override {
        if (files_.failed())
            return settle(); // an earlier file of this archive failed: the archive ends there
        const char *reason = not_written_reason(p, settings_.format);
        std::string file_name =
            ar2bmp::picture_name(base_, p.number, output_extension(settings_.format));
        name_ = settings_.output_dir;
        name_ += file_name;
        host_target target;
        std::string why;
        if (reason == nullptr && !host_check_target(name_, target, why))
            return fail(create_error(p), why);
        // Never over one of the run's archives, through whatever link: it stays as it is.
        auto archive = target.exists ? settings_.archives.find({target.device, target.file})
                                     : settings_.archives.end();
        if (archive != settings_.archives.end())
            reason = is_an_archive;
        if (settings_.html)
            outcome_.cards.push_back({file_name, p.number, p.kind, p.offset, p.width, p.height,
                                      p.bits, p.used, p.room, reason});
        if (reason != nullptr) {
            if (!settle()) // the note comes after what the earlier files did
                return false;
            note_not_written(outcome_, job_, p,
                             reason == is_an_archive ? name_ + " is the archive " + archive->second
                                                     : std::string(reason));
            return true;
        }
        host_new_file &file = files_.next_file();
        discard_unless_handed_over discard{file};
        if (!host_create(files_.slot(), name_, file, why))
            return fail(create_error(p), why);
        new_file_sink out(file, why);
        ar2bmp::status s = settings_.format == output_format::png ? encoder_.write_png(p, out)
                                                                  : encoder_.write_bmp(p, out);
        if (out.failed() || s != ar2bmp::status::ok)
            return fail("file write error![", out.failed() ? why : ar2bmp::status_text(s));
        if (!host_close_new(file, why))
            return fail("file write error![", why);
        files_.hand_over(name_, file_name); // the names are copied first: it may throw before
        discard.handed_over = true;
        return true;
    }

    // Waits for the files handed over; false after one of them failed, that failure then
    // the job's.
    bool settle() {
        std::string failed_name, why;
        files_.settle(outcome_.written, failed_name, why);
        if (failed_name.empty() && why.empty())
            return true;
        name_ = failed_name;
        return fail_now("file write error![", why);
    }

  private:
    // The two writers of the first program had two texts; both are kept.
    static const char *create_error(const ar2bmp::picture &p) {
        return p.bits == 24 ? "file create error![" : "file create errror.[";
    }

    // The message that ends the run, with the system's reason for standard error; a failure
    // of an earlier file, once settled, comes first.
    bool fail(const char *message, const std::string &why) {
        std::string name = name_;
        if (!settle())
            return false;
        name_ = name;
        return fail_now(message, why);
    }

    bool fail_now(const char *message, const std::string &why) {
        if (outcome_.failure.empty()) {
            outcome_.failure = message + name_ + "]\n";
            outcome_.reason = "ar2bmp: " + name_ + ": " + why + "\n";
        }
        return false;
    }

    const archive_job &job_;
    const run_settings &settings_;
    ar2bmp::encoder &encoder_;
    finisher &files_;
    job_outcome &outcome_;
    std::string base_;
    std::string name_; // reused for every picture
};

class listing_output final : public ar2bmp::picture_sink {
  public:
    listing_output(const archive_job &job, const run_settings &settings, job_outcome &outcome)
        : job_(job), settings_(settings), outcome_(outcome),
          base_(ar2bmp::base_name(job.file_name)) {}

    bool deliver(const ar2bmp::picture &p) override {
        std::string name =
            ar2bmp::picture_name(base_, p.number, output_extension(settings_.format));
        const char *reason = not_written_reason(p, settings_.format);
        char figures[160];
        if (settings_.list == listing::json) {
            outcome_.listing += listing_json(job_.path, p, name, reason, "") + "\n";
        } else {
            std::snprintf(figures, sizeof figures, "  %-10s %5lu x %-5lu %2d bits  offset %s",
                          ar2bmp::kind_name(p.kind), static_cast<unsigned long>(p.width),
                          static_cast<unsigned long>(p.height), p.bits,
                          format_offset(p.offset).c_str());
            outcome_.listing += "  " + name + figures;
            if (reason != nullptr)
                outcome_.listing += std::string("  not written: ") + reason;
            outcome_.listing += "\n";
        }
        return true;
    }

  private:
    const archive_job &job_;
    const run_settings &settings_;
    job_outcome &outcome_;
    std::string base_;
};

} // namespace

std::string listing_json(const std::string &archive, const ar2bmp::picture &p,
                         const std::string &name, const char *reason, const std::string &more) {
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  ", \"kind\": \"%s\", \"offset\": %lu, \"width\": %lu, \"height\": %lu, "
                  "\"bits\": %d",
                  ar2bmp::kind_name(p.kind), static_cast<unsigned long>(p.offset),
                  static_cast<unsigned long>(p.width), static_cast<unsigned long>(p.height),
                  p.bits);
    std::string out = "{\"archive\": " + json_string(archive) +
                      ", \"number\": " + std::to_string(p.number) +
                      ", \"name\": " + json_string(name) + figures;
    if (has_room(p))
        out += ", \"used\": " + std::to_string(p.used) + ", \"room\": " + std::to_string(p.room);
    out += reason == nullptr ? ", \"written\": true" : ", \"written\": false";
    if (reason != nullptr)
        out += ", \"reason\": " + json_string(reason);
    return out + more + "}";
}

const char *picture_reason(const ar2bmp::picture &p, output_format format) {
    return not_written_reason(p, format);
}

const char *output_extension(output_format format) {
    return format == output_format::png ? ".PNG" : ".BMP";
}

void run_archive_job(const archive_job &job, const run_settings &settings, worker_tools &tools,
                     job_outcome &outcome) {
    if (!job.problem.empty()) {
        outcome.notes = job.problem;
        outcome.failed = job.ends_run;
        outcome.skipped = job.skipped; // for the index page, as a skipped archive
        return;
    }
    std::FILE *file = host_open(job.path, "rb");
    if (file == nullptr) {
        if (errno == ENOMEM)
            throw std::bad_alloc(); // the stream's own memory: the run says so as it does
        outcome.failure = "file open error![" + job.path + "]\n";
        outcome.reason = "ar2bmp: " + job.path + ": " + std::strerror(errno) + "\n";
        return;
    }
    // One read fills the archive buffer straight from the file; a stream buffer would only
    // be allocated and copied through.
    std::setvbuf(file, nullptr, _IONBF, 0);
    errno = 0;
    ar2bmp::status s;
    if (settings.list != listing::none) {
        listing_output sink(job, settings, outcome);
        s = tools.extractor.extract(file, sink);
    } else {
        file_output sink(job, settings, tools, outcome);
        s = tools.extractor.extract(file, sink);
    }
    int read_error = errno;
    std::fclose(file);
    if (s == ar2bmp::status::read_failed) {
        outcome.failure = "file read error![" + job.path + "]\n";
        // A read that came up short without an error leaves errno as it was.
        outcome.reason =
            "ar2bmp: " + job.path + ": " +
            (read_error != 0 ? std::strerror(read_error) : "the file ended before its size") + "\n";
    } else if (s == ar2bmp::status::too_large) {
        outcome.skipped = ar2bmp::status_text(s);
        outcome.notes += "ar2bmp: " + job.path + ": skipped: " + ar2bmp::status_text(s) + "\n";
    }
}
