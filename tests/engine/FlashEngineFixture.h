#pragma once

#include "appcore/Core.h"
#include "core/Singleton.h"
#include "engine/FlashEngine.h"
#include "flash/FlashData.h"
#include "tests/driverif/DriverTestSupport.h"
#include "tests/project/ProjectFixture.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A register or memory access of the engine as the fake driver received it.
struct MemoryAccess {
    bool write = false;
    std::string address; // "C#1F", "I#FF8", "N#3F"
    std::string value;   // the written text; empty for a read
    uint16_t count = 0;
};

// The arguments of one external-flash record (codes 301, 302, 304, 305), as carried.
struct ExternalFlashRecord {
    uint32_t code = 0;
    std::string addressText;
    std::vector<uint8_t> data;
    uint16_t dataLength = 0;
    // An erase's page starts and ends.
    std::vector<uint32_t> starts;
    std::vector<uint32_t> ends;
    std::vector<uint8_t> sequence;
    std::vector<uint32_t> sequenceAddresses;
    uint16_t sequenceLength = 0;
    uint16_t words[3] = {};
    uint16_t statusIn = 0;
};

// The arguments of an internal write (300) or an internal page erase (303).
struct InternalFlashRecord {
    uint32_t code = 0;
    std::vector<std::string> texts;
    std::vector<uint16_t> words;
    std::vector<uint8_t> data;
    uint16_t statusIn = 0;
};

// Waits nothing; remembers how long it was asked to wait.
class RecordingClock : public FlashClock {
public:
    void sleepMs(uint32_t ms) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waits.push_back(ms);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waits.clear();
    }
    std::vector<uint32_t> waits() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::vector<uint32_t> m_waits;
};

// Answers the progress prompts; cancels every one when asked to.
class CancellingPrompts : public IPromptRouterHandler {
public:
    bool showMessage(const std::string&, int) override { return true; }
    bool askQuestion(const std::string&, int, int& value) override {
        value = PromptAnswerYes;
        return true;
    }
    bool beginProgress(int, int, int, const std::string&, const std::string&, bool, bool) override {
        return true;
    }
    bool setProgressStep(int, int) override { return true; }
    bool stepProgress(int, const std::string&) override { return true; }
    bool setProgress(int, int, const std::string&) override { return true; }
    bool setProgressLabel(int, const std::string&) override { return true; }
    bool isProgressCancelled(int, bool& cancelled) override {
        cancelled = cancel;
        return true;
    }
    bool endProgress(int) override { return true; }

    bool cancel = false;
};

// An installation with our own flash databases, a target "Engine" over the fake driver
// library, a project whose CPU selects the family, the Core holder with that target as
// default, and a chip model in the fake driver's host: memory reads answer from a byte map,
// register and NVDS writes store into it (code-memory byte writes are flash commands), the
// flash controller's command register (I#FF8) reads idle unless a test scripts its answers,
// and flash signals answer the scripted statuses.
class FlashEngineFixture : public ProjectFixture {
protected:
    void SetUp() override;
    // The device database the installation gets.
    virtual const char* flashDevices() const;
    void TearDown() override;

    // Makes the project (CPU) active; call before the engine runs.
    void useCpu(const std::string& cpu);
    // The target file's settings; call before the first use of the target.
    void writeTarget(const std::string& externalMemoryIo, const std::string& pll);

    FlashData& data() { return **m_data; }
    std::shared_ptr<TargetComm> target();
    std::vector<std::string> messages();

    // Memory model: keyed by the address text ("C#10000", "I#FF8", "N#3F").
    void poke(const std::string& address, uint8_t byte);
    std::optional<uint8_t> peek(const std::string& address);
    // Reads of these addresses answer this text, whatever was written.
    std::map<std::string, std::string> pinnedReads;
    // Reads of these addresses answer these texts in turn before anything else.
    std::map<std::string, std::deque<std::string>> queuedReads;
    // Reads of these addresses answer nothing.
    std::vector<std::string> silentReads;
    // Writes the driver refuses ("I#FF8=E2": address and value text as sent): nothing is
    // stored and the record comes back failed, as after a refused typed write.
    std::vector<std::string> refusedWrites;
    // As refusedWrites, for the first such write only: later ones are made.
    std::vector<std::string> refusedOnce;

    std::vector<MemoryAccess> accesses();
    std::vector<MemoryAccess> writes();
    std::vector<ExternalFlashRecord> externalRecords();
    std::vector<InternalFlashRecord> internalRecords();
    std::vector<uint32_t> codes() { return host.codes(); }
    // The external page list as "id start-end valid selected chipSelect" lines.
    std::vector<std::string> pages();
    // How often the engine read this address.
    int reads(const std::string& address);
    int count(uint32_t code);

    // The answers of the block-size query and the flash signals; a code absent here leaves
    // the status as the engine passed it.
    uint32_t writeBlockSize = 64;
    uint32_t readBlockSize = 32;
    uint16_t blockSizeStatus = 0;
    std::map<uint32_t, uint16_t> flashStatus;

    FakeDriverHost& host = FakeDriverHost::instance();
    RecordingClock clock;
    CancellingPrompts prompts;
    std::optional<ki::SingletonHandle<Core>> core;
    std::optional<ki::SingletonHandle<FlashData>> m_data;

private:
    void answer(CommandMessage* m);
    std::mutex m_mutex;
    std::map<std::string, uint8_t> m_memory;
    std::vector<MemoryAccess> m_accesses;
    std::vector<ExternalFlashRecord> m_external;
    std::vector<InternalFlashRecord> m_internal;
    std::string m_savedRegistryDir;
    bool m_hadRegistryDir = false;
};

// The two device databases the tests use.
extern const char* const kCpuFlashDevices;
extern const char* const kFlashDevices;
