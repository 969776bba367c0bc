#pragma once

#include <cstdint>

namespace KORVANE__ {

// The exception of the driver and transport libraries: one 32-bit error code.
// It crosses library boundaries (thrown in a transport, caught in the driver),
// so its type information keeps default visibility.
class __attribute__((visibility("default"))) KErrorHandling {
public:
    explicit KErrorHandling(uint32_t code) : m_code(code) {}
    KErrorHandling(const KErrorHandling&) = default;
    KErrorHandling& operator=(const KErrorHandling&) = default;
    virtual ~KErrorHandling();

    uint32_t errorCode() const { return m_code; }

private:
    uint32_t m_code;
};

} // namespace KORVANE__
