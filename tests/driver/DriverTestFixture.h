/*
 * Base fixture for driver-core tests. It builds a throw-away install root with a fake driver ini
 * and fake transport libraries, points the driver module path into its bin folder, and clears the
 * fake transport's call record and the upward log. Tests swap command handlers through install,
 * which saves each replaced handler. The destructor restores the handlers in reverse order and
 * then sets the shared static driver state back to stopped and unloaded.
 */
#pragma once

#include "driver/entry/TargetInit.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/DriverConfig.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TransportBinding.h"
#include "tests/driver/fake/FakeTapdrvState.h"
#include "tests/driver/support/InstallRoot.h"
#include "tests/driver/support/ScriptedDialogs.h"
#include "tests/driver/support/UpwardLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

// The static driver core in a throw-away installation whose transport is the fake one.
class DriverCoreTest : public ::testing::Test {
protected:
    DriverCoreTest() : m_root(fakeDriverIni(), {FAKE_TAPDRV_PATH, NO_ENTRY_TAPDRV_PATH}) {
        set_driver_module_path_for_testing((m_root.bin() / "libkJ4EID.so").string());
        FakeTapdrvReset();
        upward_log::clear();
    }

    ~DriverCoreTest() override {
        upward_log::setHook(nullptr);
        // Restoring in reverse means a code installed twice ends with its first, original handler.
        for (auto it = m_installed.rbegin(); it != m_installed.rend(); ++it) {
            set_command_handler(it->first, it->second);
        }
        set_worker_job(JOB_INIT_TARGET, nullptr);
        set_upload_active(false);
        set_exe_state(STOP);
        // A terminated session gets an INIT_TARGET record passed to do_command before the
        // transport is unloaded.
        if (is_session_terminated()) {
            auto m = record(INIT_TARGET);
            do_command(m.get());
        }
        unload_transport_library();
        close_session_events();
        reset_session_state();
        set_driver_module_path_for_testing("");
    }

    // A 128-byte record as the program builds it.
    struct RecordDeleter {
        // The memory comes from raw operator new, so it is freed the same way and never through
        // delete of a CommandMessage.
        void operator()(CommandMessage* m) const { ::operator delete(static_cast<void*>(m)); }
    };
    using Record = std::unique_ptr<CommandMessage, RecordDeleter>;
    static Record record(uint32_t code, uint32_t size = kCommandRecordSize) {
        // At least 128 bytes are always allocated, even when the stated size is smaller, while
        // initCommandMessage records the size that was asked for.
        Record m(static_cast<CommandMessage*>(::operator new(std::max<uint32_t>(size, 128))));
        initCommandMessage(m.get(), size, code);
        return m;
    }

    void install(uint32_t code, CommandHandler handler) {
        // The handler that set_command_handler returns is saved so the destructor can put it back.
        m_installed.emplace_back(code, set_command_handler(code, handler));
    }

    bool bindFake() { return load_transport_library("FakeTapdrv"); }

    std::vector<int> fakeCalls() const {
        std::vector<int> codes;
        // The fake's call codes are copied in recorded order.
        for (int i = 0; i < FakeTapdrvCallCount(); ++i) {
            codes.push_back(FakeTapdrvCallCode(i));
        }
        return codes;
    }

    ScriptedDialogs m_dialogs;
    InstallRoot m_root;
    std::vector<std::pair<uint32_t, CommandHandler>> m_installed; // code, replaced handler
};
