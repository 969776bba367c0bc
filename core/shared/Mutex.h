#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// One recursive mutex per guarded object: the owning thread may lock it again,
// and each lock needs one unlock.
class Mutex {
public:
    enum WaitResult : uint32_t { Obtained = 0, Abandoned = 0x80, TimedOut = 0x102 };

    Mutex() = default;
    explicit Mutex(const std::string& name) : m_name(name) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { m_mutex.lock(); }
    WaitResult lock(uint32_t timeoutMs);
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
    std::string m_name;
};

// Holds a Mutex for the length of one operation.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : m_mutex(mutex), m_result(Mutex::Obtained) {
        m_mutex.lock();
    }
    ScopedLock(Mutex& mutex, uint32_t timeoutMs)
        : m_mutex(mutex), m_result(mutex.lock(timeoutMs)) {}
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() {
        if (m_result == Mutex::Obtained) {
            m_mutex.unlock();
        }
    }

    Mutex::WaitResult result() const { return m_result; }

private:
    Mutex& m_mutex;
    Mutex::WaitResult m_result;
};
