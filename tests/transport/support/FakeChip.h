/*
 * Gives the command tests a fake target. kChipAlgorithm gives each template section a short text,
 * and FakeChip::answer parses such a text back into a name and hex arguments, changes or reads the
 * chip's memories, and returns a status with answer bytes. Writes to program memory only clear
 * bits, and only while unlocked; PE and ME set bytes back to FF and leave the flash unlocked. GO
 * steps from PC until a zero opcode; a D6 step reaches callRoutine, which moves NVDS bytes using
 * the address and count that NR or NW left in registers FFE and FFF, so one of those must be
 * answered before the step or run that calls the routine.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tapdrv::testing {

// The algorithm file of the command tests: every template a short name and its
// placeholders, so that a test reads the exact text a handler sends ("GP 1 0 200").
inline const char kChipAlgorithm[] = R"([GET_DTLI_CONFIG]
T=CFG
[OCD_READID]
T=ID
[OCD_READ_PC]
T=RPC
[OCD_WRITE_PC]
T=WPC %X %X
[GET_PROG_MEM]
T=GP %X %X %X
[OCD_READ_PROG_MEM]
T=OP %X %X %X
[GET_DATA_MEM]
T=GD %X %X %X
[SET_PROG_MEM]
T=SP %X %X %X %X:#B
[SET_DATA_MEM]
T=SD %X %X %X %X:#B
[GET_RFILE_MEM]
T=GR %X %X %X
[SET_RFILE_MEM]
T=SR %X %X %X %X:#B
[OCD_WRITE_REG]
T=WR %X %X %X %X:#B
[GET_ALL_STANDARD_REGS]
T=GAR
[GET_STANDARD_REG0]
T=GS0
[SET_STANDARD_REG0]
T=SS0 %X
[GET_STANDARD_REG2]
T=GS2
[SET_STANDARD_REG2]
T=SS2 %X
[STOP]
T=STOP
[GO_FROM_PC]
T=GO
[POLL_BREAK]
T=PB
[STEP_ONE]
T=S1
[STEP_ONE_WITH_BREAKDATA]
T=SB %X
[OCD_STEP]
T=OS
[OCD_STEP_STUFF]
T=OSS %X
[HALT_SLP]
T=HS
[STOPMODE_QUERY]
T=SMQ
[RESET_CHIP]
T=RST
[IS_READ_PROTECT_ENABLE]
T=RPE
[READ_OPTION]
T=RO %X
[WRITE_OPTION]
T=WO %X %X
[FLASH_UNLOCK]
T=UL %X
[FLASH_LOCK]
T=LK
[FLASH_PAGE_ERASE]
T=PE[%s] %X %X
[FLASH_MASS_ERASE]
T=ME[%s] %X
[FLASH_READ_INFO_PAGE]
T=RIP
[FLASH_WRITE_KORVANE_OPTION_BITS]
T=WIP %X %X %X %X:#B
[INIT_TARGET]
T=IT %X %X
[GET_TRACEEVENT_CTL_STATUS]
T=ES
[OCD_TRACE_READ_STATUS]
T=TS
[OCD_TRACE_READ_CTL]
T=TRC
[OCD_TRACE_WRITE_CTL]
T=TWC %X
[OCD_TRACE_READ_WRITE_PTR]
T=TWP
[OCD_TRACE_READ_BUFFER]
T=TRB %X %X %X %X %X
[OCD_TRACE_WRITE_EVENT]
T=TWE %X %X %X:#B
[OCD_TRACE_READ_EVENT]
T=TRE %X %X
[GET_NVDS_MEM]
T=NR %X %X %X %X %X %X
[SET_NVDS_MEM]
T=NW %X %X %X %X %X %X
[SET_TARGET_RESET_DELAY]
T=RD %X;
[SET_TARGET_COMWAIT]
T=CW %X;
[SET_TARGET_BAUDRATE]
T=BR %X %X %X
[CONFIG_PORTS_AS_CLOCKIN]
T=CLKIN
[NVDS_INFO]
HAS_NVDS=1
READ_ADDRESS_0410=FD00
WRITE_ADDRESS_0410=FD40
)";

// A small chip behind the test templates: flash that only clears bits until a page is
// erased, a register file, the PC, an information page, the NVDS and its two routines,
// and a CPU that runs to the next break opcode. What the commands do to it is what a
// test checks, rather than the order of their texts alone.
struct FakeChip {
    // The two routine addresses match READ_ADDRESS_0410 and WRITE_ADDRESS_0410 in NVDS_INFO;
    // callRoutine acts only on a call to one of them and ignores any other target.
    static constexpr uint16_t kNvdsRead = 0xFD00;
    static constexpr uint16_t kNvdsWrite = 0xFD40;

    // SP ANDs new bytes into program memory, so a byte only loses 1 bits until PE or ME refills
    // its range with FF.
    std::array<uint8_t, 0x10000> program{};
    std::array<uint8_t, 0x10000> data{};
    // Addressed modulo 0x1000 by readRegisters and writeRegisters. Commands also set FF9 (unlock
    // state), FFA (erased page), FFC to FFF (NVDS arguments), clear F86 on reset, and step clears
    // the top bit of FCF.
    std::array<uint8_t, 0x1000> registers{};
    std::array<uint8_t, 256> nvds{};
    // At its 512 bytes, option(n) is infoPage[0x100 + n]; WIP replaces the page whole and may
    // change its length.
    std::vector<uint8_t> infoPage = std::vector<uint8_t>(512, 0xFF);
    std::array<uint8_t, 8> eventStatus{};
    std::vector<uint8_t> traceBuffer = std::vector<uint8_t>(0x10000 * 8 / 64, 0);
    uint16_t deviceId = 0x0410;
    uint16_t pc = 0;
    uint8_t flags = 0;
    uint8_t rp = 0;
    uint16_t sp = 0;
    bool unlocked = false;
    bool readProtected = false;
    bool running = false;
    bool halted = false;
    bool stopMode = false;
    // A running CPU that never meets a break opcode stays running.
    bool neverStops = false;
    // Counts of PE, ME and RST texts handled, which tests compare after a command.
    int pageErases = 0;
    int massErases = 0;
    int resets = 0;
    std::vector<uint8_t> stepped; // opcodes executed by the steps
    uint8_t traceControl = 0;
    uint8_t traceStatus = 0;
    uint16_t traceWritePointer = 0;
    // Per event number, the byte TWE was given followed by its payload; TRE answers a prefix of
    // it.
    std::map<uint8_t, std::vector<uint8_t>> traceEvents;
    // Configuration answer bytes 3 and 4: the cable's buffer size.
    uint16_t cableBuffer = 400;

    FakeChip() {
        program.fill(0xFF);
        // The option byte the device check reads: factory data intact.
        option(0x85) = 0x6F;
    }

    // Option byte n is byte FF00 + n of the information page; below a short page it is
    // the byte that stands in for it.
    uint8_t& option(uint8_t n) {
        // Example: with 512 bytes, option(0x85) is at 512 - 256 + 0x85 = 0x185. With a page
        // shorter than 0x100 - n the index is negative, and reads and writes go to the one shared
        // optionOutsidePage byte.
        const long at = static_cast<long>(infoPage.size()) - 0x100 + n;
        return at < 0 ? optionOutsidePage : infoPage[static_cast<std::size_t>(at)];
    }
    uint8_t optionOutsidePage = 0xFF;

    // The answer to one template text: the status result and the answer bytes.
    std::pair<uint32_t, std::string> answer(const std::string& text) {
        // Everything after the first colon is the ":#B" payload, kept as raw bytes so that payload
        // bytes never become arguments.
        std::string raw;
        const std::size_t colon = text.find(':');
        std::string head = text.substr(0, colon);
        if (colon != std::string::npos) {
            raw = text.substr(colon + 1);
        }
        // Turning these into spaces makes "PE[x] 1 5" yield the name PE and "RD 5;" the argument
        // 5. The bracket content becomes its own token and counts as an argument only if it starts
        // with a hex digit, which is why PE takes its page from the last argument.
        for (char& c : head) {
            if (c == '[' || c == ']' || c == ';') {
                c = ' ';
            }
        }
        std::istringstream in(head);
        std::string name;
        in >> name;
        std::vector<uint32_t> a;
        std::string token;
        while (in >> token) {
            // Tokens that do not start with a hex digit are dropped; strtoul reads the hex prefix.
            // Example: "GP 1 0 200" gives a = {1, 0, 0x200}.
            if (std::isxdigit(static_cast<unsigned char>(token[0]))) {
                a.push_back(static_cast<uint32_t>(std::strtoul(token.c_str(), nullptr, 16)));
            }
        }
        // A missing argument reads as 0, so a short text never indexes past a.
        const auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : 0u; };
        const auto bytes = [](const uint8_t* p, std::size_t n) {
            return std::string(reinterpret_cast<const char*>(p), n);
        };
        // Words go high byte first, as in the ID, PC and write-pointer answers.
        const auto word = [](uint16_t w) {
            return std::string{static_cast<char>(w >> 8), static_cast<char>(w & 0xFF)};
        };
        if (name == "CFG") {
            return {0, std::string("\x01\x02\xFF", 3) + word(cableBuffer)};
        }
        if (name == "ID") {
            return {0, word(deviceId)};
        }
        if (name == "RPC" || name == "GS0") {
            return {0, word(pc)};
        }
        if (name == "WPC") {
            pc = static_cast<uint16_t>(arg(1));
            return {0, {}};
        }
        if (name == "SS0") {
            pc = static_cast<uint16_t>(arg(0));
            return {0, {}};
        }
        if (name == "GS2") {
            return {0, std::string(1, static_cast<char>(rp))};
        }
        if (name == "SS2") {
            rp = static_cast<uint8_t>(arg(0));
            return {0, {}};
        }
        if (name == "GP" || name == "OP") {
            // Two bytes make the address: "GP 1 0 200" answers 0x200 bytes from 0x0100.
            const uint32_t at = arg(0) << 8 | arg(1);
            return {0, readProgram(at, arg(2))};
        }
        if (name == "GD") {
            return {0, bytes(data.data() + (arg(0) << 8 | arg(1)), arg(2))};
        }
        if (name == "SP") {
            const uint32_t at = arg(0) << 8 | arg(1);
            // Payload bytes past FFFF are dropped; while locked nothing changes, yet the readback
            // is still answered, so a test sees the old contents.
            for (std::size_t i = 0; i < raw.size() && at + i < 0x10000; ++i) {
                if (unlocked) {
                    program[at + i] &= static_cast<uint8_t>(raw[i]);
                }
            }
            return {0, readProgram(at, arg(2))};
        }
        if (name == "SD") {
            const uint32_t at = arg(0) << 8 | arg(1);
            std::copy(raw.begin(), raw.end(), data.begin() + at);
            return {0, bytes(data.data() + at, arg(2))};
        }
        if (name == "GR") {
            return {0, readRegisters(arg(0) << 8 | arg(1), arg(2))};
        }
        if (name == "SR" || name == "WR") {
            const uint32_t at = arg(0) << 8 | arg(1);
            writeRegisters(at, raw);
            // SR answers a readback of arg(2) bytes, WR answers nothing.
            return {0, name == "SR" ? readRegisters(at, arg(2)) : std::string()};
        }
        if (name == "GAR") {
            std::string out = word(pc);
            out += static_cast<char>(flags);
            out += static_cast<char>(rp);
            out += word(sp);
            // Layout: PC word, flags, RP, SP word, then the 16 registers of group rp; rp up to FF
            // keeps the slice inside the file (FF0 to FFF).
            out += bytes(registers.data() + rp * 16, 16);
            return {0, out};
        }
        if (name == "STOP") {
            running = false;
            return {0, {}};
        }
        if (name == "GO") {
            run();
            return {0, {}};
        }
        if (name == "PB") {
            // One byte: 1 once stopped, 0 while running.
            return {0, std::string(1, running ? '\0' : '\x01')};
        }
        if (name == "S1" || name == "OS") {
            // S1 answers the new PC; OS answers nothing.
            step(program[pc]);
            return {0, name == "S1" ? word(pc) : std::string()};
        }
        if (name == "SB" || name == "OSS") {
            // The opcode comes from the text instead of memory, but PC still advances as if it sat
            // at PC.
            step(static_cast<uint8_t>(arg(0)));
            return {0, name == "SB" ? word(pc) : std::string()};
        }
        if (name == "HS") {
            return {0, std::string(1, halted ? '\x01' : '\0')};
        }
        if (name == "SMQ") {
            return {0, std::string(1, stopMode ? '\x01' : '\0')};
        }
        if (name == "RST") {
            ++resets;
            pc = 0;
            running = false;
            registers[0xF86] = 0;
            return {0, {}};
        }
        if (name == "RPE") {
            // Read protection is reported by the status alone, with no data.
            return {readProtected ? 0x800600FFu : 0u, {}};
        }
        if (name == "RO") {
            return {0, std::string(1, static_cast<char>(option(static_cast<uint8_t>(arg(0)))))};
        }
        if (name == "WO") {
            option(static_cast<uint8_t>(arg(0))) = static_cast<uint8_t>(arg(1));
            return {0, {}};
        }
        if (name == "UL") {
            // The key argument is ignored; unlocking fails only while read-protected, and FF9
            // reads 02 only while unlocked.
            unlocked = !readProtected;
            registers[0xFF9] = unlocked ? 0x02 : 0x00;
            return {unlocked ? 0u : 0x800600FFu, {}};
        }
        if (name == "LK") {
            unlocked = false;
            registers[0xFF9] = 0x00;
            return {0, {}};
        }
        if (name == "PE") {
            // [UL 1] 1388 page: the page is selected in FPS, erased, and the controller
            // stays unlocked.
            const uint32_t page = arg(a.size() - 1) & 0x7F;
            registers[0xFFA] = static_cast<uint8_t>(page);
            std::fill_n(program.begin() + page * 512, 512, 0xFF);
            ++pageErases;
            unlocked = true;
            registers[0xFF9] = 0x02;
            return {0, {}};
        }
        if (name == "ME") {
            // Only a mass erase clears read protection.
            program.fill(0xFF);
            readProtected = false;
            ++massErases;
            unlocked = true;
            registers[0xFF9] = 0x02;
            return {0, {}};
        }
        if (name == "RIP") {
            return {0, bytes(infoPage.data(), infoPage.size())};
        }
        if (name == "WIP") {
            // The payload replaces the page, so its length changes where option bytes fall.
            infoPage.assign(raw.begin(), raw.end());
            return {0, bytes(infoPage.data(), infoPage.size())};
        }
        if (name == "IT") {
            return {0, word(deviceId) + std::string("\x02\x05\x03\x07", 4)};
        }
        if (name == "ES") {
            return {0, bytes(eventStatus.data(), eventStatus.size())};
        }
        if (name == "TS") {
            return {0, std::string(1, static_cast<char>(traceStatus))};
        }
        if (name == "TRC") {
            return {0, std::string(1, static_cast<char>(traceControl))};
        }
        if (name == "TWC") {
            traceControl = static_cast<uint8_t>(arg(0));
            return {0, {}};
        }
        if (name == "TWP") {
            return {0, word(traceWritePointer)};
        }
        if (name == "TRB") {
            std::string out;
            // Frame count is arg(2):arg(3), first frame arg(0):arg(1); each frame is 8 bytes
            // alternating its number's high and low byte, so frame 0x0102 reads 01 02 01 02 01 02
            // 01 02.
            for (uint32_t f = 0; f < (arg(2) << 8 | arg(3)); ++f) {
                const uint16_t frame = static_cast<uint16_t>((arg(0) << 8 | arg(1)) + f);
                for (int k = 0; k < 8; ++k) {
                    out += static_cast<char>(frame >> (k % 2 == 0 ? 8 : 0));
                }
            }
            return {0, out};
        }
        if (name == "TWE") {
            // A repeated event number replaces the earlier entry.
            traceEvents[static_cast<uint8_t>(arg(0))] = {static_cast<uint8_t>(arg(1))};
            traceEvents[static_cast<uint8_t>(arg(0))].insert(
                traceEvents[static_cast<uint8_t>(arg(0))].end(), raw.begin(), raw.end());
            return {0, {}};
        }
        if (name == "TRE") {
            // Reading an unset number adds an empty entry and answers no bytes.
            const auto& event = traceEvents[static_cast<uint8_t>(arg(0))];
            return {0, bytes(event.data(), std::min<std::size_t>(event.size(), arg(1)))};
        }
        if (name == "NR" || name == "NW") {
            // NR: count, last address; NW: first address, count. Then the flash clock and
            // the routine. The stub calls the routine and breaks.
            registers[0xFFC] = static_cast<uint8_t>(arg(2));
            registers[0xFFD] = static_cast<uint8_t>(arg(3));
            registers[0xFFE] = static_cast<uint8_t>(name == "NR" ? arg(1) : arg(0));
            registers[0xFFF] = static_cast<uint8_t>(name == "NR" ? arg(0) : arg(1));
            // The answer bytes are the stub itself: D6, the routine's high and low bytes, then the
            // 00 break.
            return {0, std::string{static_cast<char>(0xD6), static_cast<char>(arg(4)),
                                   static_cast<char>(arg(5)), '\0'}};
        }
        // These settings are accepted without effect on the chip.
        if (name == "RD" || name == "CW" || name == "BR" || name == "CLKIN" || name == "REMU") {
            return {0, {}};
        }
        // Any other name gets a non-zero status and no data.
        return {0x80060002u, {}};
    }

    std::string readProgram(uint32_t at, uint32_t n) const {
        std::string out;
        for (uint32_t i = 0; i < n; ++i) {
            // Every byte reads FF while read-protected; addresses wrap at 64 KiB.
            out += static_cast<char>(readProtected ? 0xFF : program[(at + i) & 0xFFFF]);
        }
        return out;
    }

    std::string readRegisters(uint32_t at, uint32_t n) const {
        std::string out;
        // A count of 0 reads 256 bytes; addresses wrap inside the 4 KiB file.
        for (uint32_t i = 0; i < (n == 0 ? 256 : n); ++i) {
            out += static_cast<char>(registers[(at + i) & 0xFFF]);
        }
        return out;
    }

    void writeRegisters(uint32_t at, const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const uint32_t r = (at + i) & 0xFFF;
            if (r != 0xFF9) { // the flash status is read-only
                registers[r] = static_cast<uint8_t>(bytes[i]);
            }
        }
    }

    // One instruction at PC, taken as `opcode`: D6 calls (three bytes), 8F disables
    // interrupts, anything else is one byte.
    void step(uint8_t opcode) {
        stepped.push_back(opcode);
        if (opcode == 0xD6) {
            // The target is read from the two bytes after PC even when the opcode came from the
            // text, so SB D6 calls whatever address memory holds there.
            const uint16_t target =
                static_cast<uint16_t>(program[(pc + 1) & 0xFFFF] << 8 | program[(pc + 2) & 0xFFFF]);
            callRoutine(target);
            pc = static_cast<uint16_t>(pc + 3);
            return;
        }
        if (opcode == 0x8F) {
            registers[0xFCF] &= 0x7F;
        }
        pc = static_cast<uint16_t>(pc + 1);
    }

    // Runs from PC until a break opcode, which stops the CPU at its address.
    void run() {
        running = true;
        if (neverStops) {
            return;
        }
        // Bounded at 0x10000 steps: a program with no zero byte ends the loop but leaves running
        // set.
        for (int i = 0; i < 0x10000; ++i) {
            if (program[pc] == 0x00) {
                running = false;
                return;
            }
            step(program[pc]);
        }
    }

    void callRoutine(uint16_t target) {
        const uint8_t nva = registers[0xFFE];
        const uint8_t nvc = registers[0xFFF];
        if (target == kNvdsRead) {
            // Read copies the nvc NVDS bytes ending at nva into registers ending at FF. Example:
            // nva 10, nvc 4 copies nvds 0D to 10 into registers FC to FF; a count of 0 copies
            // nothing.
            for (int i = 0; i < nvc; ++i) {
                registers[0x100 - nvc + i] = nvds[(nva - nvc + 1 + i) & 0xFF];
            }
        } else if (target == kNvdsWrite) {
            // Write uses the same index on both sides, copying registers nva onwards into NVDS nva
            // onwards, wrapping at 256.
            for (int i = 0; i < nvc; ++i) {
                nvds[(nva + i) & 0xFF] = registers[(nva + i) & 0xFF];
            }
        }
    }
};

} // namespace tapdrv::testing
