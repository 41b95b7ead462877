// The instance lock: keeps message-thread work out of the perform routine's
// phasor run and walk. Critical sections are short and never print or
// allocate while held by the audio thread's rivals (see vuri_message_guard).
#pragma once

#include <atomic>

struct vuri_lock {
    std::atomic<bool> held;
};

void vuri_lock_acquire(vuri_lock* lock);
void vuri_lock_release(vuri_lock* lock);

class vuri_guard {
public:
    explicit vuri_guard(vuri_lock* lock) : lock_(lock) { vuri_lock_acquire(lock_); }
    ~vuri_guard() { vuri_lock_release(lock_); }
    vuri_guard(const vuri_guard&) = delete;
    vuri_guard& operator=(const vuri_guard&) = delete;

private:
    vuri_lock* lock_;
};
