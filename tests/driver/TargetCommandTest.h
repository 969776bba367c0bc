#pragma once

#include "driver/commands/Memory.h"
#include "driver/commands/Registers.h"
#include "driver/entry/DriverCommands.h"
#include "driver/entry/TargetInit.h"
#include "tests/driver/DriverTestFixture.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// The target commands installed in the command table, the fake transport bound and a
// session that is open over USB unless a test opens it through INIT_TARGET itself.
class TargetCommandTest : public DriverCoreTest {
protected:
    TargetCommandTest() {
        for (const DriverCommandHandler& entry : driver_command_handlers()) {
            install(entry.code, entry.handler);
        }
        set_worker_job(JOB_INIT_TARGET, init_target_job);
        reset_session_state();
        set_code_image_valid(false);
        fill_code_image();
        register_table().clear();
    }

    // What INIT_TARGET would leave behind, without the dialogs.
    void openSession(uint8_t kind = ConnectionRecord::Usb) {
        ASSERT_TRUE(bindFake());
        TargetSession& s = target_session();
        s.connection.setKind(kind);
        s.debugMode = 1;
        set_session_state(1);
        FakeTapdrvReset();
        upward_log::clear();
    }

    void writeConfigFile(const std::string& name, const std::string& text) const {
        std::ofstream out(m_root.config() / name, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // Runs a command record with the arguments in the order the program packs them.
    struct Arg {
        bool word;
        uintptr_t value;
    };
    static Arg w(uint16_t v) { return {true, v}; }
    template <class T> static Arg d(T* p) { return {false, reinterpret_cast<uintptr_t>(p)}; }
    static Arg d(uintptr_t v) { return {false, v}; }

    Record run(uint32_t code, std::initializer_list<Arg> args) {
        Record m = record(code);
        for (const Arg& a : args) {
            if (a.word) {
                putWordArg(m.get(), static_cast<uint16_t>(a.value));
            } else {
                putDwordArg(m.get(), a.value);
            }
        }
        do_command(m.get());
        return m;
    }

    // INIT_TARGET with the argument text; the status word it leaves.
    uint16_t initTarget(const std::string& arguments) {
        std::vector<char> text(arguments.begin(), arguments.end());
        text.push_back('\0');
        uint16_t status = 0xBEEF;
        run(INIT_TARGET, {w(0), w(0), w(0), w(0), w(0), d(&status), d(text.data())});
        return status;
    }

    std::vector<std::string> statusTexts() const {
        std::vector<std::string> texts;
        for (const UpwardRecord& r : upward_log::records()) {
            if (!r.isTerminate() && r.kind == SCREEN_STATUS_TEXT) {
                texts.push_back(r.text);
            }
        }
        return texts;
    }

    // The calls of one transport command, in order.
    std::vector<int> callsOf(int code) const {
        std::vector<int> indexes;
        for (int i = 0; i < FakeTapdrvCallCount(); ++i) {
            if (FakeTapdrvCallCode(i) == code) {
                indexes.push_back(i);
            }
        }
        return indexes;
    }

    static std::vector<uint8_t> bytes(int space, uint32_t offset, std::size_t n) {
        const uint8_t* memory = FakeTapdrvMemory(space);
        return std::vector<uint8_t>(memory + offset, memory + offset + n);
    }
    static void poke(int space, uint32_t offset, std::initializer_list<uint8_t> values) {
        std::memcpy(FakeTapdrvMemory(space) + offset, values.begin(), values.size());
    }
};
