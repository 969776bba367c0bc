#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The caller's arguments of one driver command: one pointer-wide slot per argument, read in
// order by the command state. Unlike a C variable-argument list it knows its length, so a
// state never reads an argument that the caller did not pass.
class DriverArguments {
public:
    // Not named "slots": Qt's headers define that word away in every program that uses them.
    DriverArguments(const uintptr_t* argumentSlots, std::size_t count)
        : m_slots(argumentSlots), m_count(count) {}

    std::size_t count() const { return m_count; }

    // The next slot; 0 (and missing() from then on) when the caller passed no more.
    uintptr_t next() {
        if (m_next >= m_count) {
            m_missing = true;
            return 0;
        }
        return m_slots[m_next++];
    }
    bool missing() const { return m_missing; }

private:
    const uintptr_t* m_slots;
    std::size_t m_count;
    std::size_t m_next = 0;
    bool m_missing = false;
};

// One argument of TargetComm::command as a slot: numbers (u8, u16, u32, enums) by value,
// texts, buffers and result variables by address.
template <class T> uintptr_t driverArgumentSlot(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(value);
    } else if constexpr (std::is_null_pointer_v<T>) {
        return 0;
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<uintptr_t>(static_cast<std::underlying_type_t<T>>(value));
    } else {
        static_assert(std::is_integral_v<T>, "driver arguments are numbers or pointers");
        return static_cast<uintptr_t>(value);
    }
}
