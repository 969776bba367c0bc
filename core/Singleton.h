#pragma once

#include "core/shared/Mutex.h"

#include <cstdint>

namespace ki {

// One reference-counted instance per type T, created at the first acquire and deleted at
// the last release. T derives from SingletonBase<T> and has a default constructor.
// The constructor runs with T's mutex held, so it may acquire other singletons (outer
// type before inner type) but never its own.
template <class T> class SingletonBase {
public:
    static T* instance() {
        ScopedLock lock(s_mutex);
        if (s_instance == nullptr) {
            s_instance = new T();
        }
        if (++s_count == 0) {
            s_count = 1;
        }
        return s_instance;
    }

    static void release() {
        ScopedLock lock(s_mutex);
        if (--s_count == 0) {
            T* doomed = s_instance;
            s_instance = nullptr;
            delete doomed;
        }
    }

    // For tests and diagnostics.
    static uint32_t referenceCount() {
        ScopedLock lock(s_mutex);
        return s_count;
    }
    static bool exists() {
        ScopedLock lock(s_mutex);
        return s_instance != nullptr;
    }

protected:
    SingletonBase() = default;
    ~SingletonBase() = default;

private:
    static inline T* s_instance = nullptr;
    static inline uint32_t s_count = 0;
    static inline Mutex s_mutex;
};

// One reference on a singleton for the handle's lifetime.
template <class T> class SingletonHandle {
public:
    SingletonHandle() : m_instance(T::instance()) {}
    SingletonHandle(const SingletonHandle&) = delete;
    SingletonHandle& operator=(const SingletonHandle&) = delete;
    ~SingletonHandle() { T::release(); }

    T* get() const { return m_instance; }
    T* operator->() const { return m_instance; }
    T& operator*() const { return *m_instance; }

private:
    T* m_instance;
};

} // namespace ki
