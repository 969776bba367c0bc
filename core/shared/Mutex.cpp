#include "core/shared/Mutex.h"

#include <chrono>

Mutex::WaitResult Mutex::lock(uint32_t timeoutMs) {
    return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs)) ? Obtained : TimedOut;
}
