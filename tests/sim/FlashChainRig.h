#pragma once

// The whole way from a target's driver commands to the chip: TargetComm and its driver
// state machine, the real libkJ4EID.so, the real transport library of the cable and the
// simulated cable and chip, in a throw-away installation, with the program's shared
// services in place as the flash engine finds them. It reports what went wrong by return
// value, so that the end-to-end tests (through their fixture, tests/engine/e2e/FlashChainFixture.h)
// and the benchmarks can both stand on it.

#include "core/PromptRouter.h"
#include "core/Singleton.h"
#include "driverif/ITargetCommListener.h"
#include "engine/FlashEngine.h"
#include "platform/DynamicLibrary.h"
#include "project/model/ProjectServices.h"
#include "sim/SimChip.h"
#include "sim/SimClock.h"
#include "tests/sim/SimRig.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Core;
class TargetComm;

namespace vexa::e2e {

// Blocks of an image by start address.
using ImageBlocks = std::map<uint32_t, std::vector<uint8_t>>;

// Intel HEX text of the blocks, 16 data bytes a record, with the end record.
std::string hexText(const ImageBlocks& image);

// n bytes that differ from their neighbours, starting from seed.
std::vector<uint8_t> patternBytes(std::size_t n, uint8_t seed, uint8_t step = 7);

// One request a progress handler took.
struct ProgressCall {
    enum Kind { Begin, SetStep, Step, Progress, Label, End };
    Kind kind = Begin;
    int id = 0;
    // Begin: the maximum; SetStep: the step size; Progress: the value.
    int value = 0;
    // Begin: the title; Step, Progress and Label: the label.
    std::string text;
    // Begin only.
    int minimum = 0;
    std::string caption;
    bool cancellable = false;
};

// A progress display that records what it is asked to show and, when told, answers
// "cancelled" once a number of progress steps (step or set progress) were made. Messages
// and questions are not taken.
class ScriptedProgress : public IPromptRouterHandler {
public:
    // Negative: never cancelled.
    void cancelAfter(int steps);
    // Called (outside the lock) after each progress step or value, with the steps so far:
    // lets a test change the chip or the line in the middle of a run.
    void onStep(std::function<void(int)> hook);
    std::vector<ProgressCall> calls() const;
    int count(ProgressCall::Kind kind) const;
    // The labels of Step, Progress and Label calls in order, empty ones included.
    std::vector<std::string> labels() const;
    int cancelQuestions() const;

    bool showMessage(const std::string& text, int kind) override;
    bool askQuestion(const std::string& text, int buttons, int& answer) override;
    bool beginProgress(int id, int minimum, int maximum, const std::string& title,
                       const std::string& caption, bool cancellable, bool modal) override;
    bool setProgressStep(int id, int step) override;
    bool stepProgress(int id, const std::string& label) override;
    bool setProgress(int id, int value, const std::string& label) override;
    bool setProgressLabel(int id, const std::string& label) override;
    bool isProgressCancelled(int id, bool& cancelled) override;
    bool endProgress(int id) override;

private:
    void record(ProgressCall call);

    mutable std::mutex m_mutex;
    std::vector<ProgressCall> m_calls;
    int m_steps = 0;
    int m_cancelAfter = -1;
    int m_cancelQuestions = 0;
    std::function<void(int)> m_onStep;
};

// The flash engine's waits move the simulated chip's time instead of passing real time.
class SimFlashClock : public FlashClock {
public:
    explicit SimFlashClock(vexasim::SimClock& clock) : m_clock(clock) {}
    void sleepMs(uint32_t ms) const override;

private:
    vexasim::SimClock& m_clock;
};

// Every line the target and its driver library report.
class TargetLines : public ITargetCommListener {
public:
    void targetCommMessage(const std::string& line) override;
    std::vector<std::string> lines() const;
    std::string joined() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A chip behind one cable (Tcp, SerialDirect, SerialCable or Usb), reached through the
// default target of Core's target registry. The target's file names the driver library,
// the cable and the simulator's port; the serial cables reach the simulator's
// pseudo-terminal as COM port kComPort of the installation's driver.ini, at the given baud
// rate. While it is open, Core's target registry, prompt router and project registry are the
// project services.
class FlashChainRig {
public:
    static constexpr const char* kTargetName = "FlashChain";

    explicit FlashChainRig(Cable cable, vexasim::ChipModel model = vexasim::ChipModel::j4m16(),
                           uint32_t baud = kTargetBaud);
    // Closes what is still open.
    ~FlashChainRig();
    FlashChainRig(const FlashChainRig&) = delete;
    FlashChainRig& operator=(const FlashChainRig&) = delete;

    // Sets the chain up; false with the reason in error when a step failed. What was set up
    // until then stays for close().
    bool open(std::string& error);
    // Ends the target's session, unloads the libraries and removes the installation.
    void close();

    // CONNECT_SIG; true when the target reports connection state 2.
    bool connect();
    Core& core() const { return **m_core; }
    Cable cable() const { return m_rig.cable(); }
    // The simulator's front-end, for faults and for stopping it.
    SimRig& rig() { return m_rig; }
    const std::filesystem::path& root() const { return m_root; }
    // The target file written for the cable and the simulator's port.
    std::string targetFileText() const;

private:
    bool setUpInstallation(std::string& error);
    void restoreInstallation();

    SimRig m_rig;
    uint32_t m_baud;

public:
    vexasim::SimChip& chip;
    std::shared_ptr<TargetComm> target;
    ScriptedProgress progress;
    TargetLines lines;

private:
    std::filesystem::path m_root;
    std::optional<std::string> m_savedRegistryDir;
    std::string m_savedProgramPath;
    bool m_installationSet = false;
    std::unique_ptr<ki::SingletonHandle<Core>> m_core;
    std::optional<ProjectServices> m_savedServices;
    bool m_progressAdded = false;
    std::unique_ptr<SimFlashClock> m_clock;
    // Usb: the installation's USB library, held open while the chain runs.
    vexa::platform::DynamicLibrary m_usbLibrary;
};

} // namespace vexa::e2e
