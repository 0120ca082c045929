// The parallel run. Workers take the lowest-numbered job that may start: the next job of a
// group none of whose jobs is running. The main thread prints each job's texts in input
// order as soon as all before it are printed, so the output is that of one worker.
#include "driver/schedule.h"
#include "driver/host.h"
#include "driver/index_page.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

std::string folded(const std::string &text) {
    return host_fold_case(text);
}

bool is_output_name(const std::string &folded_name) {
    auto ends_with = [&](const char *tail) {
        std::size_t n = std::char_traits<char>::length(tail);
        return folded_name.size() >= n && folded_name.compare(folded_name.size() - n, n, tail) == 0;
    };
    return ends_with(".BMP") || ends_with(".PNG");
}

struct union_find {
    std::vector<std::size_t> parent;
    explicit union_find(std::size_t n) : parent(n) {
        std::iota(parent.begin(), parent.end(), std::size_t{0});
    }
    std::size_t root(std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    }
    void join(std::size_t a, std::size_t b) { parent[root(a)] = root(b); }
};

} // namespace

std::vector<std::size_t> conflict_groups(const std::vector<archive_job> &jobs) {
    union_find groups(jobs.size());
    std::unordered_map<std::string, std::size_t> by_base; // folded base name -> a job
    std::vector<std::string> bases;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        bases.push_back(folded(std::string(ar2bmp::base_name(jobs[i].file_name))));
        by_base.emplace(bases[i], i);
    }
    // Every prefix of a text that is some job's base name joins that job: the same base name
    // (the whole text), a base name that is a prefix of another base name, or of a file that
    // may be an output.
    auto join_prefixes = [&](std::size_t i, const std::string &text) {
        for (std::size_t length = 0; length <= text.size(); ++length) {
            auto it = by_base.find(text.substr(0, length));
            if (it != by_base.end())
                groups.join(i, it->second);
        }
    };
    // One file under two names is one archive: the same device and file number join.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> by_identity;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        join_prefixes(i, bases[i]);
        std::string name = folded(jobs[i].file_name);
        if (is_output_name(name))
            join_prefixes(i, name);
        // A symbolic link is read through the names it passes: one of them may be a file
        // another archive writes ("B.ARC" -> "A00.BMP").
        for (const std::string &link_name : jobs[i].link_names)
            if (std::string linked = folded(link_name); is_output_name(linked))
                join_prefixes(i, linked);
        if (jobs[i].device != 0 || jobs[i].file != 0) {
            auto [it, fresh] = by_identity.emplace(std::pair{jobs[i].device, jobs[i].file}, i);
            if (!fresh)
                groups.join(i, it->second);
        }
    }
    std::vector<std::size_t> group(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        group[i] = groups.root(i);
    return group;
}

namespace {

class scheduler {
  public:
    scheduler(const std::vector<archive_job> &jobs, const run_settings &settings)
        : jobs_(jobs), settings_(settings), outcomes_(jobs.size()), done_(jobs.size(), false),
          limit_(jobs.size()) {
        std::vector<std::size_t> group = conflict_groups(jobs);
        next_in_group_.assign(jobs.size(), none);
        ready_.reserve(jobs.size());
        std::unordered_map<std::size_t, std::size_t> last; // group -> its latest job so far
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            auto [it, fresh] = last.emplace(group[i], i);
            if (fresh) {
                make_ready(i);
            } else {
                next_in_group_[it->second] = i;
                it->second = i;
            }
        }
    }

    void work(worker_tools &tools) {
        std::unique_lock<std::mutex> lock(mutex_);
        worker_wakeup_.wait(lock, [this] { return begun_; });
        for (;;) {
            worker_wakeup_.wait(lock, [this] { return startable() || running_ == 0; });
            if (!startable())
                return; // nothing runs that could make a job ready: all is done
            std::pop_heap(ready_.begin(), ready_.end(), std::greater<>());
            std::size_t job = ready_.back();
            ready_.pop_back();
            ++running_;
            lock.unlock();
            run_one(job, tools);
            lock.lock();
            --running_;
            done_[job] = true;
            if (outcomes_[job].failed && job < limit_)
                limit_ = job; // start nothing after the first failure
            if (next_in_group_[job] != none)
                make_ready(next_in_group_[job]);
            worker_wakeup_.notify_all();
            printer_wakeup_.notify_one();
        }
    }

    // Prints the jobs' texts in input order; returns the exit status. Output that cannot be
    // written ends the run as a failure would (main says why). With alone, the one worker is
    // this thread: each archive is begun after its path line is printed, so that a line that
    // cannot be printed begins nothing.
    int print_in_order(worker_tools *alone) {
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            if (settings_.list != listing::json && jobs_[i].problem.empty())
                host_print(jobs_[i].path + "\n");
            if (host_output_failed())
                return stop_after(i);
            if (alone != nullptr) {
                run_one(i, *alone);
            } else {
                std::unique_lock<std::mutex> lock(mutex_);
                printer_wakeup_.wait(lock, [this, i] { return done_[i]; });
            }
            const job_outcome &o = outcomes_[i];
            if (!o.listing.empty()) {
                if (settings_.list == listing::json)
                    host_print_bytes(o.listing);
                else
                    host_print(o.listing);
            }
            if (host_output_failed())
                return stop_after(i);
            note_replaced_files(i);
            print_notes_and_failure(o);
            if (o.failed)
                return 1;
        }
        return 0;
    }

    // After a run without failure, every job is done and its cards are there.
    bool write_page() { return write_index_page(jobs_, outcomes_, settings_); }

    // Starts no further job; the running ones finish.
    void stop() { stop_after(0); }

    // Lets the workers take jobs: until then their threads only wait, so that the memory
    // found for the threads started before does not depend on what those have begun.
    void begin() {
        std::lock_guard<std::mutex> lock(mutex_);
        begun_ = true;
        worker_wakeup_.notify_all();
    }

  private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    void run_one(std::size_t job, worker_tools &tools) {
        job_outcome &o = outcomes_[job];
        try {
            run_archive_job(jobs_[job], settings_, tools, o);
        } catch (const std::bad_alloc &) {
            // Nothing is allocated here: the message is printed from where it stands.
            o.out_of_memory = true;
        }
        if (!o.failure.empty() || o.out_of_memory)
            o.failed = true;
    }

    // A picture file that replaces one an earlier archive of the run wrote (one base name, or
    // one a prefix of the other's) is said, once for each earlier archive, in input order.
    void note_replaced_files(std::size_t job) {
        std::map<std::size_t, std::pair<std::size_t, const std::string *>> replaced;
        for (const std::string &name : outcomes_[job].written) {
            auto [it, fresh] = writers_.emplace(host_fold_case(name), job);
            if (!fresh && it->second != job) {
                auto &[count, first] = replaced[it->second];
                if (count++ == 0)
                    first = &name;
                it->second = job;
            }
        }
        for (const auto &[earlier, files] : replaced)
            host_print_error("ar2bmp: " + jobs_[job].path + ": " + std::to_string(files.first) +
                             (files.first == 1 ? " picture file replaces one "
                                               : " picture files "
                                                 "replace those ") +
                             jobs_[earlier].path + " wrote (" + *files.second +
                             (files.first == 1 ? ")\n" : " and more)\n"));
    }

    // A listing's standard output holds the listing alone: there the failure goes to
    // standard error too. The system's reason always follows on standard error.
    void print_notes_and_failure(const job_outcome &o) const {
        bool to_error = settings_.list != listing::none;
        if (!o.notes.empty())
            host_print_error(o.notes);
        if (o.out_of_memory)
            (to_error ? host_print_error_bytes : host_print_bytes)(host_out_of_memory_message);
        if (!o.failure.empty())
            (to_error ? host_print_error : host_print)(o.failure);
        if (!o.reason.empty())
            host_print_error(o.reason);
    }

    // Starts no job after job; the running ones finish. Returns the failure status.
    int stop_after(std::size_t job) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (job < limit_)
            limit_ = job;
        worker_wakeup_.notify_all();
        return 1;
    }

    bool startable() const { return !ready_.empty() && ready_.front() <= limit_; }

    // Every job becomes ready once, and the heap has room for all of them from the start:
    // a worker allocates nothing here, so that no memory limit can stop it mid-schedule.
    void make_ready(std::size_t job) {
        ready_.push_back(job);
        std::push_heap(ready_.begin(), ready_.end(), std::greater<>());
    }

    const std::vector<archive_job> &jobs_;
    const run_settings &settings_;
    std::vector<job_outcome> outcomes_;
    std::vector<std::size_t> next_in_group_;
    std::unordered_map<std::string, std::size_t> writers_; // folded file name -> its last writer
    std::vector<bool> done_;
    std::vector<std::size_t> ready_; // jobs that may start, their group idle: a min-heap
    std::size_t limit_;              // no job above this starts: the first failure so far
    std::size_t running_ = 0;
    bool begun_ = false;
    std::mutex mutex_;
    std::condition_variable worker_wakeup_;
    std::condition_variable printer_wakeup_;
};

} // namespace

std::string fewer_jobs_note(std::size_t jobs, std::size_t wanted, const char *why) {
    return "ar2bmp: running " + std::to_string(jobs) + (jobs == 1 ? " job" : " jobs") +
           " at a time, not " + std::to_string(wanted) + ": " + why + "\n";
}

namespace {

// Starts a thread per worker while threads can be had; a worker whose thread cannot start
// gives its buffers back. Returns whether every worker got its thread.
bool start_threads(scheduler &s, std::vector<std::unique_ptr<worker_tools>> &workers,
                   std::vector<std::thread> &threads) {
    threads.reserve(workers.size());
    bool all = true;
    while (threads.size() < workers.size()) {
        worker_tools *tools = workers[threads.size()].get();
        try {
            threads.emplace_back([&s, tools] { s.work(*tools); });
        } catch (const std::exception &) { // std::system_error, or std::bad_alloc
            // No thread (a process limit, or no memory for its stack): the last worker's
            // buffers give their memory back, and the next try may fit.
            all = false;
            if (workers.size() - threads.size() <= 1)
                break;
            workers.pop_back();
        }
    }
    return all;
}

} // namespace

int run_jobs(const std::vector<archive_job> &jobs, const run_settings &settings,
             std::vector<std::unique_ptr<worker_tools>> &workers, std::size_t wanted) {
    scheduler s(jobs, settings);
    // Each worker's files go in place on a thread of their own, started before the worker's.
    for (std::unique_ptr<worker_tools> &tools : workers)
        if (tools->files != nullptr)
            tools->files->start();
    std::vector<std::thread> threads;
    bool all_threads = workers.size() == 1 || start_threads(s, workers, threads);
    s.begin();
    // Without a thread of its own (one worker, or none could start), the one worker is this
    // thread, between the printing.
    std::size_t running = threads.empty() ? 1 : threads.size();
    if (running < wanted)
        host_print_error(fewer_jobs_note(running, wanted,
                                         all_threads ? "not enough memory for more"
                                                     : "no more threads could be started"));
    int status = 1;
    try {
        status = s.print_in_order(threads.empty() ? workers.front().get() : nullptr);
    } catch (const std::bad_alloc &) {
        // No memory for a text: the workers finish what they run, then main says so.
        s.stop();
        for (std::thread &t : threads)
            t.join();
        throw;
    }
    for (std::thread &t : threads)
        t.join();
    if (status == 0 && settings.html && !s.write_page())
        status = 1;
    return status;
}
