// Programming and verifying a 32 KiB and a full 64 KiB image as the flash window does it, through
// the whole chain to the simulated chip: the flash engine, TargetComm, the driver library, the
// transport library and the simulated cable and chip (a J4M64). Over TCP/IP the line is
// as fast as the loopback; over the serial line the simulator paces its bytes at 115200
// baud, so the run can be set against what the line carries at most.
//
// Only the programming (erase, write, read back) is timed; connecting and disconnecting
// are not. Per run the counters give the CPU time of the whole process (every thread: the
// engine, the driver, the transport and the simulator) and, over TCP/IP, the command
// packets the cable answered: each is one transport command and one link round trip.
// The erase is also timed alone.
#include "appcore/Core.h"
#include "core/shared/IniCache.h"
#include "core/shared/Strings.h"
#include "engine/FlashEngine.h"
#include "flash/FlashData.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "tests/sim/FlashChainRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using vexa::e2e::Cable;
using vexa::e2e::FlashChainRig;

constexpr uint32_t kFullImage = 0x10000;
constexpr uint32_t kHalfImage = 0x8000;
constexpr uint32_t kPacedBaud = 115200;

// The image: pseudo-random bytes from the start of the flash but for its first two bytes,
// which stay erased (the driver would ask before it writes option bits there).
std::vector<uint8_t> imageBytes(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t seed = 7;
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    bytes[0] = 0xFF;
    bytes[1] = 0xFF;
    return bytes;
}

// The chain with a J4M64 project, the image as the only flash file, erase before and
// verify after writing.
class ProgramRun : public FlashChainRig {
public:
    ProgramRun(Cable cable, uint32_t baud, uint32_t imageSize)
        : FlashChainRig(cable, vexasim::ChipModel::j4m64(), baud), m_image(imageBytes(imageSize)) {}

    // False with the reason in error when the chain could not be set up.
    bool open(std::string& error) {
        if (!FlashChainRig::open(error)) {
            return false;
        }
        if (core().getProjectRegistry()->createProject((root() / "run.kvrproj").string(),
                                                       kProjectTypeExecutable, "J4M64",
                                                       true) == nullptr) {
            error = "the project could not be created";
            return false;
        }
        m_data = FlashData::instance();
        if (!m_data->validateDevices()) {
            error = "the device databases are not valid";
            return false;
        }
        m_data->setFlashType(FlashData::kFlashInternal);
        const std::string path = (root() / "image.hex").string();
        std::ofstream(path, std::ios::binary) << vexa::e2e::hexText({{0, m_image}});
        m_data->getFiles().clear();
        m_data->addFlashFile(path);
        m_data->setEraseBeforeBurn(true);
        m_data->setVerifyAfterWrite(true);
        m_data->clearMessages();
        waitUntilSettled();
        return true;
    }

    void close() {
        if (m_data != nullptr) {
            m_data->clearMessages();
            m_data->getFiles().clear();
            m_data->detachListeners();
            FlashData::release();
            m_data = nullptr;
        }
        FlashChainRig::close();
    }

    // Opens the chain and paces the serial line at the baud rate (0: not paced). False when
    // the chain could not be set up: what was opened is closed and the benchmark skipped.
    bool openOrSkip(benchmark::State& state, uint32_t paceBaud) {
        std::string error;
        if (!open(error)) {
            state.SkipWithError(("the flash chain could not be set up: " + error).c_str());
            close();
            return false;
        }
        if (paceBaud != 0) {
            rig().pty->setPaceBaud(paceBaud);
        }
        return true;
    }

    // Called with the timing paused: connects the engine and inspects the chip, then resumes
    // the timing. False when the connection failed: the engine is disconnected and the
    // benchmark skipped with the messages.
    bool connectOrSkip(FlashEngine& engine, benchmark::State& state) {
        const bool connected = engine.connectAndInspect();
        if (!connected) {
            engine.disconnect();
            state.SkipWithError(("connect failed: " + messages()).c_str());
        }
        state.ResumeTiming();
        return connected;
    }

    // The messages queued since the last call, joined.
    std::string messages() {
        std::string all;
        for (std::string line = m_data->firstMessage(); !line.empty();
             line = m_data->nextMessage()) {
            all += line + " | ";
        }
        m_data->clearMessages();
        return all;
    }

    // The image where it was written, and erased flash behind it.
    bool chipHoldsImage() {
        const std::vector<uint8_t> flash = chip.programMemory(0, kFullImage);
        return std::equal(m_image.begin(), m_image.end(), flash.begin()) &&
               std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(m_image.size()), flash.end(),
                           [](uint8_t b) { return b == 0xFF; });
    }

    // Command packets the TCP/IP cable has answered so far; -1 over the serial line.
    int cableCommands() { return rig().tcp ? rig().tcp->commandsServed() : -1; }

private:
    // The INI cache reads a file again at every lookup while its times are so recent that a
    // change could still keep them: wait until the installation copied a moment ago has
    // settled, so that the timed runs find it as a programming run finds an installation
    // that was not copied just before.
    void waitUntilSettled() const {
        int64_t settled = 0;
        for (const std::filesystem::directory_entry& entry :
             std::filesystem::recursive_directory_iterator(root())) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                settled = std::max(settled, vexa::ini::settledFrom(info));
            }
        }
        std::this_thread::sleep_until(
            std::chrono::system_clock::time_point(std::chrono::nanoseconds(settled)));
    }

    std::vector<uint8_t> m_image;
    FlashData* m_data = nullptr;
};

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One program run per iteration: connect and inspect (not timed), program with erase and
// verify (timed), disconnect (not timed).
void BM_ProgramVerify(benchmark::State& state, Cable cable, uint32_t paceBaud, uint32_t imageSize) {
    ProgramRun run(cable, paceBaud != 0 ? paceBaud : vexa::e2e::kTargetBaud, imageSize);
    if (!run.openOrSkip(state, paceBaud)) {
        return;
    }
    // The programming time alone, for the counters.
    std::chrono::duration<double> programming{0};
    double cpuSeconds = 0;
    int64_t cableCommands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FlashEngine engine;
        if (!run.connectOrSkip(engine, state)) {
            break;
        }
        const int commandsBefore = run.cableCommands();
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const bool programmed = engine.program();
        programming += std::chrono::steady_clock::now() - start;
        cpuSeconds += processCpuSeconds() - cpuBefore;
        cableCommands += run.cableCommands() - commandsBefore;
        state.PauseTiming();
        engine.disconnect();
        const std::string messages = run.messages();
        if (!programmed || !run.chipHoldsImage()) {
            state.SkipWithError(("program failed: " + messages).c_str());
            state.ResumeTiming();
            break;
        }
        state.ResumeTiming();
    }
    run.close();

    if (state.iterations() == 0 || programming.count() <= 0) {
        return;
    }
    const double runs = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * imageSize);
    const double imageRate = runs * imageSize / programming.count();
    state.counters["image_Bps"] = imageRate;
    state.counters["cpu_ms_per_run"] = cpuSeconds * 1e3 / runs;
    if (cable == Cable::Tcp) {
        state.counters["commands_per_run"] = static_cast<double>(cableCommands) / runs;
    }
    if (paceBaud != 0) {
        // Payload over the wire per second, over the bytes per second the line carries at
        // most (10 bits a byte). The image crosses the line three times: written (echoed
        // by the chip or returned by the cable), read back by the transport's own check of
        // each written block, and read back by the verification; and the erase is
        // confirmed by reading the whole array back before the first block is written.
        const double limit = paceBaud / 10.0;
        const double runRate = runs / programming.count();
        // (the full image is the J4M64's whole array).
        state.counters["wire_efficiency"] = (3.0 * imageSize + kFullImage) * runRate / limit;
        // Counting only the image written and the verification's read-back.
        state.counters["write_verify_share"] = 2.0 * imageRate / limit;
    }
}

// The erase alone, as the flash window's erase runs it: the controller's mass erase and the
// read-back of the whole array that confirms it. The chip's erase time passes on the
// simulated clock, so over the paced serial line the time is the read-back's.
void BM_Erase(benchmark::State& state, Cable cable, uint32_t paceBaud) {
    ProgramRun run(cable, paceBaud != 0 ? paceBaud : vexa::e2e::kTargetBaud, kFullImage);
    if (!run.openOrSkip(state, paceBaud)) {
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        run.chip.setProgramMemory(0, std::vector<uint8_t>(kFullImage, 0x00));
        FlashEngine engine;
        if (!run.connectOrSkip(engine, state)) {
            break;
        }
        const bool erased = engine.massEraseInternal();
        state.PauseTiming();
        engine.disconnect();
        const std::string messages = run.messages();
        if (!erased ||
            run.chip.programMemory(0, kFullImage) != std::vector<uint8_t>(kFullImage, 0xFF)) {
            state.SkipWithError(("erase failed: " + messages).c_str());
            state.ResumeTiming();
            break;
        }
        state.ResumeTiming();
    }
    run.close();
}

BENCHMARK_CAPTURE(BM_Erase, Tcp, Cable::Tcp, 0u)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Erase, SerialDirect57600, Cable::SerialDirect, 57600u)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Erase, SerialDirect115200, Cable::SerialDirect, kPacedBaud)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Erase, SerialCable115200, Cable::SerialCable, kPacedBaud)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_ProgramVerify, Tcp32K, Cable::Tcp, 0u, kHalfImage)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProgramVerify, Tcp, Cable::Tcp, 0u, kFullImage)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProgramVerify, SerialDirect115200, Cable::SerialDirect, kPacedBaud, kFullImage)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProgramVerify, SerialCable115200, Cable::SerialCable, kPacedBaud, kFullImage)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The staged installation of this build, unless the caller names another.
    ::setenv("VEXA_STAGE_DIR", VEXA_TEST_STAGE_DIR, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
