#pragma once

#include "core/BusyState.h"
#include "core/Singleton.h"
#include "core/shared/CommandMessage.h"
#include "driverif/DriverSignal.h"
#include "driverif/DriverTarget.h"
#include "platform/Event.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// An element of the fake target's settings: values in document order and child elements.
struct SettingsElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<SettingsElement> children;

    SettingsElement& child(const std::string& childName);
    SettingsElement& add(const std::string& key, const std::string& value) {
        values.emplace_back(key, value);
        return *this;
    }
    const SettingsElement* find(const std::string& childName) const;
};

// Changes the first value of a key / removes every value of it.
void setValue(SettingsElement& element, const std::string& key, const std::string& value);
void removeValue(SettingsElement& element, const std::string& key);

// A target with settings in memory; records every line its listeners would receive.
class FakeTarget : public DriverTarget {
public:
    SettingsElement root;

    bool getString(std::string& out, const std::string& key, const std::string& section,
                   const std::string& subsection) override;
    bool getList(std::vector<std::string>& out, const std::string& key, const std::string& section,
                 const std::string& subsection) override;
    std::vector<std::pair<std::string, std::string>>
    getEntries(const std::string& section, const std::string& subsection) override;
    std::vector<std::string> getSubsectionNames(const std::string& section) override;
    void notifyListeners(const std::string& line) override;
    int connectionState() const override { return m_state; }
    void setConnectionState(int state) override { m_state = state; }

    std::vector<std::string> lines() const;
    void clearLines();

private:
    const SettingsElement* element(const std::string& section, const std::string& subsection) const;
    std::atomic<int> m_state{1};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// One record as the fake driver library received it.
struct ReceivedRecord {
    uint32_t code = 0;
    bool onDriverThread = false;
    std::vector<uint8_t> bytes; // the whole record, header included
    bool hadEvents = false;
};

// The test program's side of the fake driver library: records the commands and answers
// them as scripted.
class FakeDriverHost {
public:
    static FakeDriverHost& instance();
    void reset();

    std::vector<ReceivedRecord> records() const;
    std::vector<uint32_t> codes() const;

    // Scripted behaviour.
    std::atomic<uint16_t> initStatus{1};
    std::atomic<int> refuseRun{0};
    std::atomic<bool> blockRuns{true}; // run commands wait until a stop or releaseRun()
    std::string exeStatus = "RUN";
    std::set<uint32_t> failCodes; // records with these codes come back with `error` set
    std::function<void(CommandMessage*)> onCommand; // writes results of one test
    int usbResult = 1;
    std::string usbSerials;
    std::string usbMessage;
    std::vector<std::string> initArguments;

    void releaseRun() { m_runRelease->set(); }
    // Set when a run command has reached the driver thread.
    vexa::platform::Event runEntered{true, false};

    void command(CommandMessage* m, bool onDriverThread);

private:
    mutable std::mutex m_mutex;
    std::vector<ReceivedRecord> m_records;
    std::unique_ptr<vexa::platform::Event> m_runRelease =
        std::make_unique<vexa::platform::Event>(false, false);
};

// Tells when "target running" begins and ends.
class BusyWatcher : public IBusyStateListener {
public:
    BusyWatcher();
    ~BusyWatcher() override;
    void onBusyStateChanged(const std::string& name, bool active) override;

    vexa::platform::Event entered{false, false};
    vexa::platform::Event left{false, false};
    std::atomic<int> changes{0};

private:
    ki::SingletonHandle<BusyStateRegistry> m_registry;
};

// Points the installation at the tests' own folder, whose bin holds libFakeDriver.so.
void useFakeInstallation();
std::string fakeBinFolder();
// Whether the fake driver library is loaded into the process right now.
bool fakeDriverLoaded();

// A target that names the fake driver library, with a few settings.
void fillSampleTarget(FakeTarget& target);

// Longest wait for a thread of the driver interface in a test.
constexpr uint32_t kTestWaitMs = 20000;

#include "driverif/DriverArguments.h"
#include "driverif/DriverHsm.h"

#include <gtest/gtest.h>

// Sends a signal with its arguments the way the target's command entry does.
template <class... Args> bool sendCommand(DriverHsm& machine, uint16_t signal, Args... args) {
    const uintptr_t slots[] = {driverArgumentSlot(args)..., 0};
    DriverArguments list(slots, sizeof...(Args));
    return machine.dispatchSignal(signal, &list);
}

// A machine for the sample target over the fake driver library.
class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void connect(); // expects success

    FakeDriverHost& host = FakeDriverHost::instance();
    FakeTarget target;
    std::unique_ptr<DriverHsm> machine;
};
