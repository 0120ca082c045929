// The lock of a put and what a killed put leaves (driver/put_lock.h).
#include "driver/put_lock.h"
#include "driver/directories.h"

#include <cstdio>
#include <cstring>

namespace {

// The lock file is guarded in this slot of files in progress (where the run made it), so that
// an interrupt that ends the run removes it with the new archive.
constexpr std::size_t lock_slot = 1;

bool same_name(const std::string &a, const std::string &b) {
    return host_names_ignore_case ? host_fold_case(a) == host_fold_case(b) : a == b;
}

std::string holder(const std::string &number) {
    return number.empty() ? "another process" : "process " + number;
}

// The new files that killed puts of target left. Only a put that holds the lock makes them,
// and it renames or removes them before it lets go: with the lock held, every one there is a
// leftover. The listing's pattern may match more (a target whose name holds "*" or "?", a
// short name on Windows); only names that begin with the exact prefix count.
void remove_new_files(const std::string &target, std::vector<put_note> &notes) {
    std::string prefix = target + new_file_mark;
    std::vector<host_entry> entries;
    std::string failure;
    host_find(prefix + "*", entries, failure); // what cannot be listed is left as it is
    std::string dir(directory_part(target));
    for (const host_entry &e : entries) {
        std::string path = dir + e.name;
        if (e.kind != entry_kind::regular || path.size() <= prefix.size() ||
            !same_name(path.substr(0, prefix.size()), prefix))
            continue;
        host_remove(path);
        notes.push_back({path, "removed: the new archive of a --put that was ended before it "
                               "was done"});
    }
}

} // namespace

std::string lock_name(const std::string &target) {
    return target + ".ar2bmp-lock";
}

bool put_lock::take(const std::string &target, std::vector<put_note> &notes, std::string &problem) {
    path_ = lock_name(target);
    std::string found;
    lock_outcome outcome = host_take_lock(path_, lock_, found);
    busy_ = outcome == lock_outcome::busy;
    switch (outcome) {
    case lock_outcome::busy:
        problem = "another --put is writing it (" + path_ + " is held by " + holder(found) +
                  "); nothing was written: run this --put again once that one has ended";
        return false;
    case lock_outcome::failed:
        problem = "the --put lock cannot be taken (" + found + "); the archive is unchanged";
        return false;
    case lock_outcome::taken_over:
        notes.push_back({path_, "taken over: left by " + holder(found) +
                                    ", a --put that was ended before it was done"});
        break;
    case lock_outcome::taken:
        break;
    }
    host_guard(lock_slot, path_);
    remove_new_files(target, notes);
    return true;
}

void put_lock::release() {
    if (!held())
        return;
    // Unguarded first: an interrupt after this leaves the file, which the next put takes over,
    // and never removes the lock file of the put that comes next.
    host_unguard(lock_slot);
    host_drop_lock(path_, lock_);
}

bool unchanged_since_read(const std::string &path, std::span<const std::uint8_t> read,
                          std::string &reason) {
    std::FILE *file = host_open(path, "rb");
    if (file == nullptr) {
        reason = path + " cannot be read again: " + std::strerror(errno);
        return false;
    }
    std::uint8_t chunk[1 << 16];
    std::size_t at = 0;
    bool same = true;
    for (std::size_t got; same && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0; at += got)
        same = at + got <= read.size() && std::memcmp(chunk, read.data() + at, got) == 0;
    same = same && at == read.size() && !std::ferror(file);
    std::fclose(file);
    if (!same)
        reason = path + " changed while this --put ran (another program wrote it)";
    return same;
}

replace_outcome replace_under_lock(const std::string &target_name,
                                   const std::vector<std::uint8_t> *read,
                                   std::span<const std::uint8_t> content,
                                   std::vector<put_note> &notes, std::string &problem) {
    std::string target;
    if (!host_link_target(target_name, target, problem))
        return replace_outcome::failed;
    put_lock lock;
    if (!lock.take(target, notes, problem))
        return lock.busy() ? replace_outcome::busy : replace_outcome::failed;
    bool changed = false;
    auto as_read = [&](std::string &reason) {
        changed = read != nullptr && !unchanged_since_read(target, *read, reason);
        return !changed;
    };
    std::string reason;
    if (!as_read(reason) || !host_replace_file(0, target, target, content, reason, as_read)) {
        problem = changed ? reason : "not written (" + reason + "); the file is as it was";
        return changed ? replace_outcome::changed : replace_outcome::failed;
    }
    return replace_outcome::done;
}
