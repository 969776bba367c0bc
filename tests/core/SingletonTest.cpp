/*
 * Tests the reference-counted ki::SingletonBase and its RAII SingletonHandle, then the recursive
 * Mutex and ScopedLock. A handle acquires on construction and releases on destruction. The test
 * expects an instance to exist from the first acquire to the last release and to be rebuilt on the
 * next acquire. Counted<N> counts constructions, destructions and the largest number alive at
 * once, so the tests can show that instances never overlap. The lock tests probe the mutex from a
 * second thread, because the thread that holds a recursive mutex can always take it again.
 */
#include "core/Singleton.h"
#include "core/shared/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Each test uses its own type, so each starts with its own fresh statics.
template <int N> class Counted : public ki::SingletonBase<Counted<N>> {
public:
    // serial takes the post-increment of created, so each instance gets a distinct number. The
    // compare_exchange_weak loop raises maxLive to now. On failure it reloads seen, and it stops
    // once seen is already at least now. For example, now 2 against seen 1 stores 2.
    Counted() : serial(++created) {
        const int now = ++live;
        int seen = maxLive.load();
        while (now > seen && !maxLive.compare_exchange_weak(seen, now)) {
        }
    }
    ~Counted() {
        --live;
        ++destroyed;
    }

    // The counts of earlier runs of the same test (--gtest_repeat) do not count.
    static void resetCounts() { created = destroyed = live = maxLive = 0; }

    // Lets a test tell a rebuilt instance from the earlier one.
    const int serial;
    static inline std::atomic<int> created{0};
    static inline std::atomic<int> destroyed{0};
    static inline std::atomic<int> live{0};
    // Stays at 1 as long as no two instances ever coexist.
    static inline std::atomic<int> maxLive{0};
};

class Throwing : public ki::SingletonBase<Throwing> {
public:
    Throwing() {
        if (fail) {
            throw std::runtime_error("cannot make it");
        }
    }
    // Starts true so that the first construction throws. The test clears it before acquiring
    // again.
    static inline bool fail = true;
};

class Inner : public ki::SingletonBase<Inner> {};

// Its constructor acquires another singleton, as the core holder does.
class Outer : public ki::SingletonBase<Outer> {
public:
    // Constructing Outer constructs this handle, which acquires Inner while Outer is still being
    // created.
    ki::SingletonHandle<Inner> inner;
};

// The join makes the call synchronous, so variables captured by reference are safe to read
// afterwards.
void runOnOtherThread(const std::function<void()>& work) {
    std::thread thread(work);
    thread.join();
}

} // namespace

TEST(Singleton, OneInstanceFromFirstAcquireToLastRelease) {
    using T = Counted<1>;
    T::resetCounts();
    EXPECT_FALSE(T::exists());
    int firstSerial = 0;
    {
        ki::SingletonHandle<T> a;
        // Constructing a handle creates the instance at once, before get() or -> is used.
        EXPECT_EQ(T::created, 1);
        ki::SingletonHandle<T> b;
        EXPECT_EQ(a.get(), b.get());
        EXPECT_EQ(T::created, 1);
        EXPECT_EQ(T::referenceCount(), 2u);
        firstSerial = a->serial;
    }
    EXPECT_EQ(T::destroyed, 1);
    EXPECT_FALSE(T::exists());

    ki::SingletonHandle<T> again;
    EXPECT_EQ(T::created, 2);
    EXPECT_NE(again->serial, firstSerial);
}

TEST(Singleton, UnmatchedReleaseDeletesNothingAndTheNextAcquireCountsOne) {
    using T = Counted<2>;
    T::resetCounts();
    // An unmatched release wraps the unsigned count to UINT32_MAX and destroys nothing. The test
    // expects the next handle still to see a count of 1 and its release to destroy the instance.
    T::release();
    EXPECT_EQ(T::referenceCount(), UINT32_MAX);
    EXPECT_EQ(T::destroyed, 0);
    {
        ki::SingletonHandle<T> handle;
        EXPECT_EQ(T::referenceCount(), 1u);
    }
    EXPECT_EQ(T::created, 1);
    EXPECT_EQ(T::destroyed, 1);
    EXPECT_FALSE(T::exists());
}

// instance() propagates the constructor's exception, leaving no instance and a count of 0. The
// acquire then runs on another thread, because only a different thread would block if the type's
// lock had stayed held after the throw.
TEST(Singleton, AThrowingConstructorLeavesNoInstanceAndTheLockFree) {
    Throwing::fail = true;
    EXPECT_THROW(Throwing::instance(), std::runtime_error);
    EXPECT_FALSE(Throwing::exists());
    EXPECT_EQ(Throwing::referenceCount(), 0u);
    // Another thread can take the type's lock again.
    Throwing::fail = false;
    runOnOtherThread([] {
        ki::SingletonHandle<Throwing> handle;
        EXPECT_NE(handle.get(), nullptr);
    });
    EXPECT_FALSE(Throwing::exists());
}

TEST(Singleton, AConstructorMayAcquireAnotherSingleton) {
    {
        ki::SingletonHandle<Outer> outer;
        EXPECT_TRUE(Inner::exists());
        ki::SingletonHandle<Inner> inner;
        EXPECT_EQ(inner.get(), outer->inner.get());
        // One reference comes from Outer's member and one from the local handle. Both are gone
        // after the scope, so both types are destroyed.
        EXPECT_EQ(Inner::referenceCount(), 2u);
    }
    EXPECT_FALSE(Outer::exists());
    EXPECT_FALSE(Inner::exists());
}

// The latch starts 8 threads together for 2000 acquire/release rounds each. created may well
// exceed 1, because the instance is destroyed whenever all handles happen to be released between
// rounds. maxLive of 1 shows that no two instances ever overlapped.
TEST(Singleton, ConcurrentAcquireAndReleaseNeverMakeTwoInstances) {
    using T = Counted<3>;
    T::resetCounts();
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            go.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                ki::SingletonHandle<T> handle;
                // ASSERT_NE in a lambda returns only from that lambda.
                ASSERT_NE(handle.get(), nullptr);
                (void)handle->serial;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(T::maxLive, 1);
    EXPECT_EQ(T::created.load(), T::destroyed.load());
    EXPECT_GE(T::created, 1);
    EXPECT_FALSE(T::exists());
    EXPECT_EQ(T::referenceCount(), 0u);
}

TEST(Singleton, ConcurrentHandlesShareTheInstanceWhileOneIsHeld) {
    using T = Counted<4>;
    T::resetCounts();
    // The held handle keeps the count at least 1 throughout, so no thread's acquire may create a
    // second instance.
    ki::SingletonHandle<T> held;
    std::latch go(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 1000; ++i) {
                ki::SingletonHandle<T> handle;
                EXPECT_EQ(handle.get(), held.get());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(T::created, 1);
    EXPECT_EQ(T::referenceCount(), 1u);
}

TEST(ScopedLock, TheOwningThreadMayLockAgainAndEachLockNeedsItsUnlock) {
    Mutex mutex;
    // Probes with a zero time-out from another thread, and unlocks at once if the probe succeeds
    // so that it leaves the mutex as it found it.
    auto tryFromOtherThread = [&] {
        Mutex::WaitResult result = Mutex::TimedOut;
        runOnOtherThread([&] {
            result = mutex.lock(0);
            if (result == Mutex::Obtained) {
                mutex.unlock();
            }
        });
        return result;
    };
    {
        ScopedLock outer(mutex);
        {
            ScopedLock inner(mutex); // must not block
            EXPECT_EQ(inner.result(), Mutex::Obtained);
        }
        // One level is still held.
        EXPECT_EQ(tryFromOtherThread(), Mutex::TimedOut);
    }
    // After the outer lock's destructor, the other thread can take the mutex, so each ScopedLock
    // released exactly one level.
    EXPECT_EQ(tryFromOtherThread(), Mutex::Obtained);
}

TEST(ScopedLock, ATimedLockReportsWhetherItsWaitObtainedTheMutex) {
    Mutex mutex;
    {
        ScopedLock held(mutex);
        runOnOtherThread([&] {
            // A ScopedLock with a time-out records whether its wait succeeded, instead of
            // blocking.
            ScopedLock attempt(mutex, 0);
            EXPECT_EQ(attempt.result(), Mutex::TimedOut);
        });
    }
    runOnOtherThread([&] {
        ScopedLock attempt(mutex, 0);
        EXPECT_EQ(attempt.result(), Mutex::Obtained);
    });
    // Released at the end of its scope.
    runOnOtherThread([&] {
        EXPECT_EQ(mutex.lock(0), Mutex::Obtained);
        mutex.unlock();
    });
}

// A wait keeps trying until its time-out: it neither gives up after the first try nor
// returns early.
TEST(ScopedLock, ATimedLockOnAHeldMutexWaitsItsWholeTimeOut) {
    // Time-outs of 0, 1 and 5 ms are tried. Each must fail, and only after at least its full
    // time-out has elapsed on the steady clock.
    for (uint32_t timeoutMs : {0u, 1u, 5u}) {
        SCOPED_TRACE(timeoutMs);
        Mutex mutex;
        ScopedLock held(mutex);
        runOnOtherThread([&] {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(mutex.lock(timeoutMs), Mutex::TimedOut);
            EXPECT_GE(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(timeoutMs));
        });
    }
}

TEST(ScopedLock, ATimedLockObtainsTheMutexReleasedDuringItsWait) {
    Mutex mutex;
    mutex.lock();
    std::atomic<bool> waiting{false};
    std::atomic<Mutex::WaitResult> result{Mutex::TimedOut};
    std::thread waiter([&] {
        // The flag is set just before the wait begins. The main thread may therefore unlock before
        // or during the 60 s wait, and Obtained is expected either way.
        waiting = true;
        result = mutex.lock(60000);
        if (result == Mutex::Obtained) {
            mutex.unlock();
        }
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    mutex.unlock();
    waiter.join();
    EXPECT_EQ(result.load(), Mutex::Obtained);
}
