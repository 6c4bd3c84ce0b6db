#pragma once
// A critical section and its scope guard, as the media base classes use
// them. Recursive, like the platform's critical sections: a thread that
// holds it may take it again (a filter's Run takes its lock and calls its
// own Pause, which takes it too); each Lock needs its Unlock.
//
// Threads: any thread.

#include <mutex>  // std::recursive_mutex

#include "platform/media/ThreadAnnotations.h"

namespace media {

class CAPABILITY("mutex") CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds the lock for the guard's scope; every way out releases it.
class SCOPED_CAPABILITY CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) ACQUIRE(lock) : lock_(lock) { lock_->Lock(); }
    ~CAutoLock() RELEASE() { lock_->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* lock_;
};

}  // namespace media
