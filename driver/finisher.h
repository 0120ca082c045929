// A worker's picture files put in place on a thread of their own: the rename over the final
// name, and with it the removal of the file it replaces, are the costliest steps of a picture
// file, and overlap the making of the next one. Files go in place in the order they were
// handed over; after a failure the later ones of the same archive are removed instead.
#pragma once

#include "driver/host.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class finisher {
  public:
    // Files that may wait at a time; each is guarded in a slot of its own (host_guard),
    // first_slot onwards.
    static constexpr std::size_t depth = 2;

    explicit finisher(std::size_t first_slot) : first_slot_(first_slot) {}
    ~finisher();
    finisher(const finisher &) = delete;
    finisher &operator=(const finisher &) = delete;

    // Starts the thread; without one (none can be had), each file is put in place at once.
    void start();

    // The place for the next new file, once one is free: the file to make, guarded in its
    // slot (host_create with slot()), then hand_over() or host_discard().
    host_new_file &next_file();
    std::size_t slot() const { return first_slot_ + tail_; }
    // Hands over the closed file made in next_file(), to go in place as final_name, whose
    // last component is file_name. When it throws (no memory for the names), the file is
    // still the caller's.
    void hand_over(const std::string &final_name, const std::string &file_name);

    // Waits until every file handed over is in place or removed. Returns the names put in
    // place since the last call (file names, in order) and, after a failure, the final name
    // that failed and the system's reason; the failure is cleared.
    void settle(std::vector<std::string> &placed, std::string &failed_name, std::string &reason);
    // Whether a file handed over since the last settle() failed: the archive stops there.
    bool failed() const { return failed_.load(); }

  private:
    struct waiting_file {
        host_new_file file;
        std::string final_name, file_name;
    };

    void run();
    void put_in_place(waiting_file &w); // with the lock not held

    const std::size_t first_slot_;
    waiting_file files_[depth];
    std::size_t head_ = 0, tail_ = 0, count_ = 0; // a ring of the files handed over
    bool stopping_ = false, threaded_ = false;
    std::atomic<bool> failed_{false};
    std::vector<std::string> placed_;
    std::string failed_name_, reason_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::thread thread_;
};
