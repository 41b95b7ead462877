// The instance lock: keeps message-thread work out of the perform routine's
// phasor run and walk. Message entries hold it only for short sections that
// neither print (their lines are held back) nor make new symbols.
#pragma once

#include <atomic>

struct vuri_lock {
    std::atomic<bool> held;
};

// Who waits: the audio thread only spins; a message thread may yield.
enum class vuri_waiter { audio, message };

void vuri_lock_acquire(vuri_lock* lock, vuri_waiter waiter);
void vuri_lock_release(vuri_lock* lock);

class vuri_guard {
public:
    explicit vuri_guard(vuri_lock* lock, vuri_waiter waiter = vuri_waiter::audio) : lock_(lock) {
        vuri_lock_acquire(lock_, waiter);
    }
    ~vuri_guard() { vuri_lock_release(lock_); }
    vuri_guard(const vuri_guard&) = delete;
    vuri_guard& operator=(const vuri_guard&) = delete;

private:
    vuri_lock* lock_;
};
