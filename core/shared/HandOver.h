#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

// A value that one thread waits for and another hands over once: the first hand-over
// counts. Until then the value is the fallback given at the start.
template <class T> class HandOver {
public:
    explicit HandOver(T fallback) : m_value(std::move(fallback)) {}

    void finish(T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_done) {
            m_done = true;
            m_value = std::move(value);
        }
        m_finished.notify_all();
    }

    // Finishes with the fallback if nothing was handed over yet.
    void abandon() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_finished.notify_all();
    }

    T wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done; });
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    T m_value;
};

// Abandons the hand-over when it goes, so the waiting thread never waits for a call that
// was dropped without running (Qt drops a queued call whose receiver went away). Shared by
// every copy of such a call through a shared_ptr, so only the last copy's end counts.
template <class T> class AbandonOnDrop {
public:
    explicit AbandonOnDrop(std::shared_ptr<HandOver<T>> handOver)
        : m_handOver(std::move(handOver)) {}
    AbandonOnDrop(const AbandonOnDrop&) = delete;
    AbandonOnDrop& operator=(const AbandonOnDrop&) = delete;
    ~AbandonOnDrop() { m_handOver->abandon(); }

    HandOver<T>& handOver() const { return *m_handOver; }

private:
    std::shared_ptr<HandOver<T>> m_handOver;
};
