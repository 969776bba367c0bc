#pragma once

// Writes small IEEE-695 absolute files for the loader's tests: header, section part, data
// part, trailer and external part, each record built from the calls below in order. No
// tool on the build machine writes the format, so the tests make their own.

#include <cstdint>
#include <string>
#include <vector>

class Ieee695Writer {
public:
    using Bytes = std::vector<uint8_t>;

    static Bytes number(uint32_t value) {
        if (value < 0x80) {
            return {static_cast<uint8_t>(value)};
        }
        Bytes digits;
        for (uint32_t v = value; v != 0; v >>= 8) {
            digits.insert(digits.begin(), static_cast<uint8_t>(v));
        }
        digits.insert(digits.begin(), static_cast<uint8_t>(0x80 + digits.size()));
        return digits;
    }
    static Bytes string(const std::string& text) {
        Bytes b = {static_cast<uint8_t>(text.size())};
        b.insert(b.end(), text.begin(), text.end());
        return b;
    }

    // ST, ASL and ASF of section n: its memory-space letter and its unit factor (units of
    // MAU bits / factor, or MAU bits * -factor when negative).
    Ieee695Writer& section(uint32_t n, char space, int16_t factor = 1) {
        add(m_sections, {{0xE6},
                         number(n),
                         {0xC1, 0xD3, 0xD0},
                         string("sec"),
                         number(0),
                         number(0),
                         number(static_cast<uint8_t>(space))});
        add(m_sections, {{0xE2, 0xCC}, number(n), number(0)});
        add(m_sections, {{0xE2, 0xC6}, number(n), number(static_cast<uint16_t>(factor))});
        return *this;
    }
    // ASP: section and address of the following LD records.
    Ieee695Writer& at(uint32_t n, uint32_t address) {
        add(m_data, {{0xE2, 0xD0}, number(n), number(address)});
        return *this;
    }
    Ieee695Writer& load(const Bytes& bytes, uint32_t units = 0xFFFFFFFF) {
        add(m_data, {{0xED}, number(units == 0xFFFFFFFF ? bytes.size() : units), bytes});
        return *this;
    }
    Ieee695Writer& repeat(uint32_t count) {
        add(m_data, {{0xF7}, number(count)});
        return *this;
    }
    Ieee695Writer& start(uint32_t address) {
        m_trailer.clear();
        add(m_trailer, {{0xE2, 0xC7}, number(address)});
        return *this;
    }
    // NI and ASI of a public symbol, with an ATI naming its space when one is given.
    Ieee695Writer& symbol(uint32_t index, const std::string& name, uint32_t address,
                          char space = 0) {
        add(m_external, {{0xE8}, number(index), string(name)});
        if (space != 0) {
            add(m_external, {{0xF1, 0xC9},
                             number(index),
                             number(0),
                             number(0),
                             number(static_cast<uint8_t>(space))});
        }
        add(m_external, {{0xE2, 0xC9}, number(index), number(address)});
        return *this;
    }
    // Bytes put as they are at the end of a part, for records the calls above never write.
    Ieee695Writer& rawSections(const Bytes& b) { return raw(m_sections, b); }
    Ieee695Writer& rawData(const Bytes& b) { return raw(m_data, b); }
    Ieee695Writer& rawExternal(const Bytes& b) { return raw(m_external, b); }

    Bytes build() const {
        // Part offsets are written as five-byte numbers, so the header's size is known.
        Bytes header;
        add(header, {{0xE0}, string("KJ4"), string("test"), {0xEC}, number(8), number(16), {0xCD}});
        const std::size_t headerSize = header.size() + 8 * (3 + 5);
        const Bytes* parts[8] = {nullptr, nullptr, &m_sections, &m_external,
                                 nullptr, &m_data, &m_trailer,  nullptr};
        uint32_t offsets[8] = {};
        std::size_t offset = headerSize;
        // The file holds the parts in the order section, external, data, trailer.
        for (const int i : {2, 3, 5, 6}) {
            if (!parts[i]->empty()) {
                offsets[i] = static_cast<uint32_t>(offset);
                offset += parts[i]->size();
            }
        }
        for (uint8_t i = 0; i < 8; ++i) {
            add(header,
                {{0xE2, 0xD7, i, 0x84},
                 {static_cast<uint8_t>(offsets[i] >> 24), static_cast<uint8_t>(offsets[i] >> 16),
                  static_cast<uint8_t>(offsets[i] >> 8), static_cast<uint8_t>(offsets[i])}});
        }
        for (const int i : {2, 3, 5, 6}) {
            header.insert(header.end(), parts[i]->begin(), parts[i]->end());
        }
        return header;
    }

private:
    static void add(Bytes& to, std::initializer_list<Bytes> pieces) {
        for (const Bytes& piece : pieces) {
            to.insert(to.end(), piece.begin(), piece.end());
        }
    }
    Ieee695Writer& raw(Bytes& part, const Bytes& b) {
        part.insert(part.end(), b.begin(), b.end());
        return *this;
    }

    Bytes m_sections;
    Bytes m_data;
    Bytes m_trailer;
    Bytes m_external;
};
