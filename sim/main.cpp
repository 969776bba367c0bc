// vexa-sim: a simulated J4 Marlo chip behind a TCP/IP debug cable or a serial line.
#include "sim/ComPorts.h"
#include "sim/PtyFrontEnd.h"
#include "sim/SimChip.h"
#include "sim/TcpFrontEnd.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Printed to stdout for --help, and to stderr after any parse error, which exits with status 2.
const char kUsage[] =
    "Usage: vexa-sim --tcp [--port N] [options]\n"
    "       vexa-sim --pty direct|cable [--com N] [options]\n"
    "\n"
    "Simulates a J4 Marlo chip and its debug cable until SIGINT or SIGTERM.\n"
    "\n"
    "  --tcp              serve a TCP/IP debug cable on 127.0.0.1\n"
    "  --port N           TCP port (default: an ephemeral port)\n"
    "  --pty direct       a pseudo-terminal wired to the chip's debug pin\n"
    "  --pty cable        a pseudo-terminal with a serial debug cable on it\n"
    "  --com N            COM port number for the printed [COMPORTS] line (default 1)\n"
    "  --driver-ini PATH  also enter that COM port in section [COMPORTS] of the file\n"
    "  --chip NAME        J4M16 (default), J4M64 or J40B32\n"
    "  --pace BAUD        let bytes leave no faster than BAUD allows (10 bits a byte)\n"
    "  --dump PATH        on stopping, write the chip's whole flash to PATH (binary)\n"
    "  --help             this text\n";

// Filled by parse; exactly one of tcp and pty ends up set, and chip is checked against the known
// models only after parsing.
struct Options {
    bool tcp = false;
    std::optional<vexasim::PtyMode> pty;
    uint16_t port = 0;
    int com = 1;
    std::string chip = "J4M16";
    uint32_t pace = 0;
    std::string driverIni;
    std::string dump;
};

// Accepts only a whole decimal string within max: "12x", "" and values above max fail, and errno
// catches overflow of unsigned long; out is written even on failure.
bool number(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out <= max;
}

// False on a bad command line (the reason printed).
bool parse(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option but --help and --tcp takes the next argument as its value, which is
        // consumed before the option's name is checked.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long n = 0;
        // --help wins at once, even over bad arguments that follow it.
        if (arg == "--help") {
            help = true;
            return true;
        }
        if (arg == "--tcp") {
            options.tcp = true;
            continue;
        }
        // An unknown option in last place is reported as needing a value.
        if (value == nullptr) {
            std::fprintf(stderr, "vexa-sim: %s needs a value\n", arg.c_str());
            return false;
        }
        ++i;
        if (arg == "--pty" && std::strcmp(value, "direct") == 0) {
            options.pty = vexasim::PtyMode::Direct;
        } else if (arg == "--pty" && std::strcmp(value, "cable") == 0) {
            options.pty = vexasim::PtyMode::Cable;
        } else if (arg == "--port" && number(value, 65535, n)) {
            options.port = static_cast<uint16_t>(n);
        } else if (arg == "--com" && number(value, 255, n) && n > 0) {
            options.com = static_cast<int>(n);
        } else if (arg == "--pace" && number(value, 10000000, n)) {
            options.pace = static_cast<uint32_t>(n);
        } else if (arg == "--chip") {
            options.chip = value;
        } else if (arg == "--driver-ini" && *value != '\0') {
            options.driverIni = value;
        } else if (arg == "--dump" && *value != '\0') {
            options.dump = value;
        } else {
            // An unknown option, a bad --pty mode or an out-of-range number all end here, with the
            // value echoed.
            std::fprintf(stderr, "vexa-sim: bad argument %s %s\n", arg.c_str(), value);
            return false;
        }
    }
    // Both --tcp and --pty, or neither, is an error.
    if (options.tcp == options.pty.has_value()) {
        std::fprintf(stderr, "vexa-sim: give either --tcp or --pty\n");
        return false;
    }
    // --driver-ini only has a COM port to record in pty mode.
    if (options.tcp && !options.driverIni.empty()) {
        std::fprintf(stderr, "vexa-sim: --driver-ini goes with --pty\n");
        return false;
    }
    return true;
}

// Dumps every flash byte from address 0; the result is true only when the whole image was written
// and the file closed without error.
bool writeFlash(const vexasim::SimChip& chip, const std::string& path) {
    const std::vector<uint8_t> flash = chip.programMemory(0, chip.model().flashSize);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(flash.data(), 1, flash.size(), file) == flash.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!parse(argc, argv, options, help)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::optional<vexasim::ChipModel> model = vexasim::ChipModel::byName(options.chip);
    if (!model) {
        std::fprintf(stderr, "vexa-sim: unknown chip %s\n", options.chip.c_str());
        return 2;
    }

    // The serving threads inherit the blocked signals; main waits for them.
    sigset_t signals;
    // Without this block the default action of either signal would end the process before the
    // front ends stop and the flash is dumped.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    vexasim::SimChip chip(*model);
    std::unique_ptr<vexasim::TcpFrontEnd> tcp;
    std::unique_ptr<vexasim::PtyFrontEnd> pty;
    if (options.tcp) {
        tcp = std::make_unique<vexasim::TcpFrontEnd>(chip);
        tcp->setPaceBaud(options.pace);
        // Port 0 lets the system pick one; the port actually bound is printed from tcp->port().
        if (!tcp->start(options.port)) {
            std::fprintf(stderr, "vexa-sim: cannot listen on port %u: %s\n",
                         static_cast<unsigned>(options.port), std::strerror(errno));
            return 1;
        }
        std::printf("vexa-sim: %s on TCP 127.0.0.1 port %u\n", model->name.c_str(),
                    static_cast<unsigned>(tcp->port()));
    } else {
        pty = std::make_unique<vexasim::PtyFrontEnd>(chip, *options.pty);
        pty->setPaceBaud(options.pace);
        if (!pty->start()) {
            std::fprintf(stderr, "vexa-sim: cannot open a pseudo-terminal: %s\n",
                         std::strerror(errno));
            return 1;
        }
        // The COM entry is written only when --driver-ini was given; a failure ends the run with
        // status 1.
        if (!options.driverIni.empty() &&
            !vexasim::writeComPortEntry(options.driverIni, options.com, pty->slavePath())) {
            std::fprintf(stderr, "vexa-sim: cannot write COM%d to %s\n", options.com,
                         options.driverIni.c_str());
            return 1;
        }
        // Prints the section header and the line from comPortLine for the chosen COM number and
        // the pseudo-terminal's path.
        std::printf("vexa-sim: %s on %s (%s)\n[COMPORTS]\n%s\n", model->name.c_str(),
                    pty->slavePath().c_str(),
                    *options.pty == vexasim::PtyMode::Direct ? "direct" : "serial cable",
                    vexasim::comPortLine(options.com, pty->slavePath()).c_str());
    }
    // stdout may be fully buffered when piped, and main now blocks, so the port or path line is
    // flushed for whoever reads it.
    std::fflush(stdout);

    int received = 0;
    // Blocks until SIGINT or SIGTERM; which one arrived does not matter.
    sigwait(&signals, &received);
    // The front ends stop before the dump, so no served command changes the flash while it is
    // read.
    if (tcp) {
        tcp->stop();
    }
    if (pty) {
        pty->stop();
    }
    // A failed dump is reported and turns the exit status to 1 even though the simulation itself
    // ended normally.
    if (!options.dump.empty() && !writeFlash(chip, options.dump)) {
        std::fprintf(stderr, "vexa-sim: cannot write the flash to %s\n", options.dump.c_str());
        return 1;
    }
    return 0;
}
