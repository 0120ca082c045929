// Files in progress, removed when an interrupt ends the run (host.h: host_guard_files), the
// same on every host; the host gives the handler, the removal and the waiting.
//
// Each slot's state moves free -> held (the owner stored a path) -> free, or held -> claimed
// when the handler takes it and removes the file; the owner never touches a claimed slot's
// path again, so the handler never reads a path being rewritten. The file may still be in the
// making on another thread when the handler removes its name: an owner that finds its slot
// claimed once its file exists (host_guard_created) or once it is done with it removes the
// name itself, says so (given up) and waits for the end, and the handler waits for that
// before the process ends (a short while at most, for an owner stuck in a write). The handler
// first raises "ending", so that a thread guarding a new file after the handler has passed its
// slot never creates it.
#include "driver/host.h"

#include <atomic>
#include <cstring>

namespace {

enum : int { slot_free, slot_held, slot_claimed, slot_given_up };

// Bytes of the longest path guarded: PATH_MAX on Linux; more than the 260 characters a
// Windows program that is not long-path aware can open.
constexpr std::size_t longest_path = 4095;

struct guard_slot {
    std::atomic<int> state{slot_free};
    std::uint64_t owner = 0;     // the thread that holds the slot, set before it is held
    char path[longest_path + 1]; // UTF-8
};

constexpr std::size_t no_slot = static_cast<std::size_t>(-1);
constexpr int owner_wait_ms = 2000; // at most, for owners to give their slots up

guard_slot *guard_slots = nullptr; // made once, before any thread starts, never freed
std::size_t guard_slot_count = 0;
std::atomic<bool> ending{false};
thread_local std::size_t my_slot = no_slot; // the slot this thread holds, if any

[[noreturn]] void give_up(guard_slot &g) {
    host_remove_now(g.path);
    g.state.store(slot_given_up);
    host_wait_for_the_end();
}

// Whether an owner other than the handler's own thread still has a claimed slot: the
// handler's own slot is settled (its file exists or never will).
bool owners_busy(std::uint64_t self) {
    for (std::size_t i = 0; i < guard_slot_count; ++i)
        if (guard_slots[i].state.load() == slot_claimed && guard_slots[i].owner != self)
            return true;
    return false;
}

// Async-signal-safe: atomics, the host's removal and its nap.
void remove_files_in_progress() {
    ending.store(true);
    for (std::size_t i = 0; i < guard_slot_count; ++i) {
        int held = slot_held;
        if (guard_slots[i].state.compare_exchange_strong(held, slot_claimed))
            host_remove_now(guard_slots[i].path);
    }
    std::uint64_t self = host_thread_id();
    for (int waited = 0; waited < owner_wait_ms && owners_busy(self); ++waited)
        host_nap();
}

} // namespace

void host_guard_files(std::size_t slots) {
    guard_slots = new guard_slot[slots];
    guard_slot_count = slots;
    host_catch_interrupts(remove_files_in_progress);
}

void host_guard(std::size_t slot, const std::string &path) {
    // A slot the run did not make (the Python module makes none: an interrupt there is
    // Python's, and the file is removed as the failure it becomes) guards nothing.
    if (slot >= guard_slot_count || path.size() > longest_path)
        return;
    guard_slot &g = guard_slots[slot];
    std::memcpy(g.path, path.c_str(), path.size() + 1);
    thread_local const std::uint64_t self = host_thread_id(); // asked once per thread
    g.owner = self;
    my_slot = slot;
    g.state.store(slot_held);
    if (ending.load())
        host_wait_for_the_end(); // the handler is ending the run and may have passed this slot
}

void host_guard_created() {
    if (my_slot != no_slot && guard_slots[my_slot].state.load() == slot_claimed)
        give_up(guard_slots[my_slot]);
}

void host_unguard(std::size_t slot) {
    my_slot = no_slot;
    if (slot >= guard_slot_count)
        return;
    int held = slot_held;
    if (!guard_slots[slot].state.compare_exchange_strong(held, slot_free) && held == slot_claimed)
        give_up(guard_slots[slot]);
}
