// A put's hold on the archive it replaces. Every put of a file takes the lock beside it
// (TARGET.ar2bmp-lock) before it reads the file and keeps it until the new file is renamed
// over it, so that a second put of the same file fails at once instead of writing over the
// first one's edit. The lock is the host's file lock, which the system lets go when the
// process ends however it ends: a lock is never held by a process that is gone, so the next
// put can tell what a killed run left (its lock file, its new file TARGET.ar2bmp-new-...)
// and remove it. Programs that write the archive without the lock are caught by comparing
// the archive with the bytes read, just before the rename.
#pragma once

#include "driver/host.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct put_note {
    std::string what, text; // "ar2bmp: WHAT: note: TEXT"
};

class put_lock {
  public:
    put_lock() = default;
    put_lock(const put_lock &) = delete;
    put_lock &operator=(const put_lock &) = delete;
    ~put_lock() { release(); }

    // Takes the lock of target (a path whose links are followed) and removes what a killed put
    // of it left, each with a note. False with the message (the lock's name and the remedy
    // when another put holds it) when it cannot be had.
    bool take(const std::string &target, std::vector<put_note> &notes, std::string &problem);
    bool held() const { return lock_.handle != -1; }
    bool busy() const { return busy_; } // the last take found another put holding it
    // Removes the lock file and lets the lock go; also on destruction.
    void release();

  private:
    std::string path_;
    host_lock lock_;
    bool busy_ = false;
};

// The lock file of target.
std::string lock_name(const std::string &target);

// Whether the file at path still holds exactly the bytes read; false, with the reason, when it
// changed or cannot be read.
bool unchanged_since_read(const std::string &path, std::span<const std::uint8_t> read,
                          std::string &reason);

// Puts content in place of target under its lock, as a put does (host_replace_file); when
// read is given, the file must still hold those bytes just before the rename. Anything but
// done comes with the message, and target is then as it was: busy, another put holds the lock;
// changed, the file no longer holds read; failed, anything else.
enum class replace_outcome { done, busy, changed, failed };
replace_outcome replace_under_lock(const std::string &target, const std::vector<std::uint8_t> *read,
                                   std::span<const std::uint8_t> content,
                                   std::vector<put_note> &notes, std::string &problem);
