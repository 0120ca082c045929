// The finisher's thread takes the files in the order they were handed over; the worker waits
// only when every place is taken, or to settle an archive.
#include "driver/finisher.h"

#include <new>
#include <system_error>

finisher::~finisher() {
    if (!threaded_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void finisher::start() {
    try {
        thread_ = std::thread([this] { run(); });
        threaded_ = true;
    } catch (const std::exception &) { // std::system_error, or std::bad_alloc
        threaded_ = false;
    }
}

host_new_file &finisher::next_file() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return count_ < depth; });
    return files_[tail_].file;
}

void finisher::hand_over(const std::string &final_name, const std::string &file_name) {
    waiting_file &w = files_[tail_];
    w.final_name = final_name;
    w.file_name = file_name;
    if (!threaded_) {
        put_in_place(w);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tail_ = (tail_ + 1) % depth;
        ++count_;
    }
    work_.notify_one();
}

void finisher::put_in_place(waiting_file &w) {
    if (failed_.load()) {
        host_discard(w.file); // a later file of an archive that failed: not put in place
        return;
    }
    std::string why;
    bool placed = host_put_in_place(w.file, w.final_name, why);
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        if (placed) {
            placed_.push_back(w.file_name);
        } else {
            failed_name_ = w.final_name;
            reason_ = why;
        }
    } catch (const std::bad_alloc &) {
        // No memory for the texts: the file is in place or removed all the same; the
        // failure still stops the archive, unnamed.
    }
    if (!placed)
        failed_.store(true);
}

void finisher::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return count_ > 0 || stopping_; });
        if (count_ == 0)
            return;
        lock.unlock();
        put_in_place(files_[head_]);
        lock.lock();
        head_ = (head_ + 1) % depth;
        --count_;
        done_.notify_all();
    }
}

void finisher::settle(std::vector<std::string> &placed, std::string &failed_name,
                      std::string &reason) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return count_ == 0; });
    placed.insert(placed.end(), placed_.begin(), placed_.end());
    placed_.clear();
    failed_name = std::move(failed_name_);
    reason = std::move(reason_);
    failed_name_.clear();
    reason_.clear();
    failed_.store(false);
}
