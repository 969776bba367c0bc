/*
 * Builds the test installation and the chip model that the FlashEngine tests run against. SetUp
 * writes the target list, both flash databases (the device one through the overridable
 * flashDevices()) and a target file into a fresh root. It then links the fake driver library in,
 * creates Core and FlashData, and routes every driver command to answer(). answer() plays the
 * chip: it records each access and flash record under m_mutex, answers reads from the scripts or
 * the byte map, and gives flash signals their status from flashStatus. TearDown disconnects,
 * releases FlashData before Core, checks that no FlashData remains and restores the registry
 * environment variable.
 */
#include "tests/engine/FlashEngineFixture.h"

#include "core/PromptRouter.h"
#include "core/shared/CommandMessage.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "platform/DynamicLibrary.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Family kJ9 names every controller register; its CPUs differ in size, page size, the
// information page and one register. Family kJ8 has neither a page register nor a divider.
const char* const kCpuFlashDevices = R"(<flash>
  <Family name ="kJ9">
   <flashKey>FF8</flashKey>
   <Unlock_Sequence1>5A</Unlock_Sequence1>
   <Unlock_Sequence2>A5</Unlock_Sequence2>
   <flashPgctl>FF8</flashPgctl>
   <eraseCmd>E1</eraseCmd>
   <eraseCmdMass>E2</eraseCmdMass>
   <eraseVerify>18</eraseVerify>
   <eraseVerifyValue>3</eraseVerifyValue>
   <flashPage>FFA</flashPage>
   <enableInfoPage>80</enableInfoPage>
   <disableInfoPage>00</disableInfoPage>
   <flashProt>FFB</flashProt>
   <unprotectFlash>00</unprotectFlash>
   <flashIrq>FCF</flashIrq>
   <flashIrqCmd>00</flashIrqCmd>
   <flashCtrl>FFC</flashCtrl>
   <enableInternalFlash>01</enableInternalFlash>
   <disableInternalFlash>00</disableInternalFlash>
   <flashUpper>FF7</flashUpper>
   <flashFqDiv>FF9</flashFqDiv>
   <freqdiv>0.5</freqdiv>
   <flashColumn>FF4</flashColumn>
   <flashRow>FF5</flashRow>
   <flashData>FF6</flashData>
   <errorMsg>10 Sector Not Erased</errorMsg>
   <errorMsg>06 Flash Is Write Protected</errorMsg>
   <errorMsg>02 Never Reached</errorMsg>
    <Processor name ="KJ9A">
     <size>10000</size>
     <flashPageSize>200</flashPageSize>
    </Processor >
    <Processor name ="KJ9B">
     <size>8000</size>
     <flashUpper>FF3</flashUpper>
    </Processor >
    <Processor name ="KJ9C">
     <size>C000</size>
     <infoPageSize>200</infoPageSize>
     <columnMask>7F</columnMask>
     <rowMask>180</rowMask>
    </Processor >
    <Processor name ="KJ9D">
     <size>C000</size>
     <infoPageSize>200</infoPageSize>
     <infoPageAddress>FE00</infoPageAddress>
     <byteBlast>1</byteBlast>
     <columnMask>7F</columnMask>
     <rowMask>180</rowMask>
    </Processor >
    <Processor name ="KJ40T57">
     <size>C000</size>
     <infoPageSize>200</infoPageSize>
     <columnMask>7F</columnMask>
     <rowMask>180</rowMask>
    </Processor >
  </Family >
  <Family name ="kJ8">
   <flashPgctl>FF8</flashPgctl>
   <eraseCmd>E1</eraseCmd>
    <Processor name ="KJ8A">
     <size>4000</size>
     <flashPageSize>200</flashPageSize>
    </Processor >
  </Family >
</flash>
)";

// No window chooses an external device, so its manufacturer and device names are empty.
const char* const kFlashDevices = R"(<Flash>
  <Manufacture name ="">
    <Flash_Device name ="">
     <page>0 7FFF</page>
     <page>8000 FFFF</page>
     <page>10000 17FFF</page>
     <Manuf_ID>BF</Manuf_ID>
     <Device_ID>D7</Device_ID>
     <readDeviceOffset>1</readDeviceOffset>
     <readArray>F0</readArray>
     <deviceSize>1FFFF</deviceSize>
     <UnlockVerifyValue>80</UnlockVerifyValue>
     <UnlockVerifyMask>C0</UnlockVerifyMask>
     <interruptJumpTableBase>1FF00</interruptJumpTableBase>
     <interruptJumpDestination>12000</interruptJumpDestination>
     <errorMsg>01 Device Error</errorMsg>
      <Sequence name ="Identify">
       <Data>AA</Data>
       <Address>555</Address>
       <Data>55</Data>
       <Address>2AA</Address>
       <Data>90</Data>
       <Address>XXX</Address>
      </Sequence >
      <Sequence name ="erase">
       <Data>AA</Data>
       <Address>555</Address>
       <Data>80</Data>
       <Address>XXX</Address>
       <Data>30</Data>
       <Address>XXX</Address>
      </Sequence >
      <Sequence name ="write">
       <Data>AA</Data>
       <Data>A0</Data>
      </Sequence >
    </Flash_Device >
  </Manufacture >
</Flash>
)";

namespace {

// writeTarget fills @IO@ with the ExternalMemoryIO category body and @PLL@ with the PLL category
// body.
const char kTargetTemplate[] = R"(<TargetFile>
<TargetName>Engine</TargetName>
<version>1</version>
<cpuFamily>kJ9</cpuFamily>
<cpu>KJ9A</cpu>
<AddressSize>FFFFFF</AddressSize>
      <Category name ="TargetInterface">
   <CommType>USB</CommType>
   <driverName>FakeDriver</driverName>
   <SerialNumber>000000</SerialNumber>
   <drvComArg>CommType</drvComArg>
      </Category >
      <Category name ="ExternalMemoryIO">
@IO@
      </Category >
      <Category name ="PLL">
@PLL@
      </Category >
      <Category name ="Memory">
   <NVDS>40</NVDS>
      </Category >
</TargetFile>
)";

// Lists both families with their CPUs, and names KJ9A and the target Engine as defaults.
const char kTargetIni[] = "[CPUS]\n"
                          "families=kJ9,kJ8\n"
                          "[CPUS_kJ9]\n"
                          "cpu1=KJ9A\n"
                          "cpu2=KJ9B\n"
                          "cpu3=KJ9C\n"
                          "cpu4=KJ40T57\n"
                          "cpu5=KJ9D\n"
                          "[CPUS_kJ8]\n"
                          "cpu1=KJ8A\n"
                          "[Defaults]\n"
                          "cpu=KJ9A\n"
                          "target=Engine\n";

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    // Only the first occurrence is replaced, and text without it comes back unchanged, so a
    // placeholder the template lacks is silently ignored.
    const std::size_t at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

// Two uppercase hex digits: 0x0A gives "0A", the spelling the model reads and writes.
std::string hexPair(uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[byte >> 4], digits[byte & 0x0F]};
}

// "C#1F" and "c#001f" name the same byte: one spelling for the model's keys.
std::string addressKey(const std::string& text, uint32_t offset) {
    // A text this short has no hex part and is kept as it is.
    if (text.size() < 3) {
        return text;
    }
    // The two leading characters are skipped and the rest is parsed as hex. For example "c#001f"
    // with offset 2 gives value 0x21 and key "C#21": the letter is uppercased and %X drops leading
    // zeros.
    const uint32_t value =
        static_cast<uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 16)) + offset;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%c#%X", std::toupper(static_cast<unsigned char>(text[0])),
                  value);
    return buffer;
}

std::vector<uint8_t> bytesAt(const void* p, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    // A null pointer gives an empty vector instead of a copy.
    return b != nullptr ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
}

} // namespace

void FlashEngineFixture::SetUp() {
    ProjectFixture::SetUp();
    // The variable's earlier value, or its absence, is kept so that TearDown can restore or unset
    // it.
    const char* saved = std::getenv("VEXA_REGISTRY_DIR");
    m_hadRegistryDir = saved != nullptr;
    m_savedRegistryDir = saved != nullptr ? saved : "";
    ::setenv("VEXA_REGISTRY_DIR", (m_root / "registry").c_str(), 1);
    host.reset();
    {
        // m_mutex is the lock answer() takes, so the model is never cleared while a command is
        // being answered.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_memory.clear();
        m_accesses.clear();
        m_external.clear();
        m_internal.clear();
    }
    pinnedReads.clear();
    queuedReads.clear();
    silentReads.clear();
    refusedWrites.clear();
    refusedOnce.clear();
    flashStatus.clear();
    // The header defaults are restored here because the tests that call TearDown and SetUp
    // themselves reuse this object.
    writeBlockSize = 64;
    readBlockSize = 32;
    blockSizeStatus = 0;
    prompts.cancel = false;
    clock.clear();
    // Links the fake driver library under FAKE_INSTALL_ROOT into the root's bin, using the
    // platform's file name for "FakeDriver".
    std::filesystem::create_symlink(std::filesystem::path(FAKE_INSTALL_ROOT) / "bin" /
                                        vexa::platform::DynamicLibrary::fileNameFor("FakeDriver"),
                                    m_root / "bin" /
                                        vexa::platform::DynamicLibrary::fileNameFor("FakeDriver"));
    writeConfig("target.ini", kTargetIni);
    writeConfig("CpuFlashDevice.xml", kCpuFlashDevices);
    // flashDevices() is virtual and SetUp runs on the finished test object, so a subclass's
    // database is the one written.
    writeConfig("FlashDevice.xml", flashDevices());
    // Two chip-select options, CS0 and CS1, fill the ExternalMemoryIO category; the PLL category
    // gets an oscillator frequency.
    writeTarget("<Option name = \"CS0\">\n<Lower>0</Lower>\n<Upper>1</Upper>\n"
                "<ControlRegister>8</ControlRegister>\n</Option >\n"
                "<Option name = \"CS1\">\n<Lower>1</Lower>\n<Upper>2</Upper>\n"
                "<ControlRegister>8</ControlRegister>\n</Option >\n",
                "<oscFreqency>25A</oscFreqency>");
    // From here on every driver command reaches answer().
    host.onCommand = [this](CommandMessage* m) { answer(m); };
    setFlashClock(&clock);
    // Core is created before FlashData, and TearDown resets them in the reverse order.
    core.emplace();
    m_data.emplace();
    (*core)->getPromptRouter()->addHandler(&prompts);
    setProjectServices(ProjectServices{&m_output, (*core)->getPromptRouter(),
                                       (*core)->getTargetCommRegistry(),
                                       (*core)->getProjectRegistry()});
    data().attachRegistryListener();
}

const char* FlashEngineFixture::flashDevices() const {
    return kFlashDevices;
}

void FlashEngineFixture::TearDown() {
    if (core) {
        // Disconnecting first leaves no open connection behind for the next SetUp.
        if (std::shared_ptr<TargetComm> t = target()) {
            t->command(DISCONNECT_SIG);
        }
        (*core)->getPromptRouter()->removeHandler(&prompts);
        // Project services go back to the base fixture's own output, prompts and targets before
        // Core is destroyed, so nothing keeps pointers into it.
        setProjectServices(ProjectServices{&m_output, &m_prompts, m_targets.get()});
        m_data.reset();
        core.reset();
    }
    // Once the handle is gone, FlashData::exists() must be false.
    EXPECT_FALSE(FlashData::exists());
    setFlashClock(nullptr);
    host.reset();
    if (m_hadRegistryDir) {
        ::setenv("VEXA_REGISTRY_DIR", m_savedRegistryDir.c_str(), 1);
    } else {
        ::unsetenv("VEXA_REGISTRY_DIR");
    }
    ProjectFixture::TearDown();
}

void FlashEngineFixture::writeTarget(const std::string& externalMemoryIo, const std::string& pll) {
    writeFile(m_root / "targets" / "Engine.xml",
              replaced(replaced(kTargetTemplate, "@IO@", externalMemoryIo), "@PLL@", pll));
}

void FlashEngineFixture::useCpu(const std::string& cpu) {
    ProjectRegistry* registry = (*core)->getProjectRegistry();
    // The project's CPU decides which family data() reports, so familyName() must not be empty
    // afterwards.
    ASSERT_NE(registry->createProject(projectPath(cpu), kProjectTypeExecutable, cpu, true),
              nullptr);
    TargetCommRegistry* targets = (*core)->getTargetCommRegistry();
    targets->scanTargets();
    ASSERT_TRUE(targets->setDefaultTarget("Engine"));
    ASSERT_TRUE(target());
    ASSERT_EQ(data().familyName().empty(), false);
    // Devices are validated and startup messages cleared, so messages() in a test returns only
    // what came after this call.
    data().validateDevices();
    data().clearMessages();
}

std::shared_ptr<TargetComm> FlashEngineFixture::target() {
    return (*core)->getTargetCommRegistry()->defaultTarget();
}

std::vector<std::string> FlashEngineFixture::messages() {
    std::vector<std::string> texts;
    // The list ends at the first empty text.
    for (std::string text = data().firstMessage(); !text.empty(); text = data().nextMessage()) {
        texts.push_back(text);
    }
    return texts;
}

void FlashEngineFixture::poke(const std::string& address, uint8_t byte) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_memory[addressKey(address, 0)] = byte;
}

std::optional<uint8_t> FlashEngineFixture::peek(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_memory.find(addressKey(address, 0));
    return found != m_memory.end() ? std::optional<uint8_t>(found->second) : std::nullopt;
}

std::vector<MemoryAccess> FlashEngineFixture::accesses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accesses;
}

std::vector<MemoryAccess> FlashEngineFixture::writes() {
    std::vector<MemoryAccess> result;
    for (const MemoryAccess& a : accesses()) {
        if (a.write) {
            result.push_back(a);
        }
    }
    return result;
}

std::vector<ExternalFlashRecord> FlashEngineFixture::externalRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_external;
}

std::vector<InternalFlashRecord> FlashEngineFixture::internalRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_internal;
}

std::vector<std::string> FlashEngineFixture::pages() {
    std::vector<std::string> lines;
    int id = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    int valid = 0;
    int selected = 0;
    std::string chipSelect;
    for (bool more = data().firstPageNode(id, start, end, valid, selected, chipSelect); more;
         more = data().nextPageNode(id, start, end, valid, selected, chipSelect)) {
        char line[96];
        // Start and end are printed in hex without leading zeros, so a page 0x8000 to 0xFFFF
        // prints as 8000-FFFF.
        std::snprintf(line, sizeof line, "%d %X-%X %d %d %s", id, start, end, valid, selected,
                      chipSelect.c_str());
        lines.push_back(line);
    }
    return lines;
}

int FlashEngineFixture::reads(const std::string& address) {
    int n = 0;
    for (const MemoryAccess& a : accesses()) {
        // Addresses are compared as model keys, so "c#0010" counts the reads of C#10.
        n += !a.write && addressKey(a.address, 0) == addressKey(address, 0) ? 1 : 0;
    }
    return n;
}

int FlashEngineFixture::count(uint32_t code) {
    const std::vector<uint32_t> all = codes();
    return static_cast<int>(std::count(all.begin(), all.end(), code));
}

// Holds m_mutex for the whole command. Each get call takes the command's next argument, so the
// calls below follow the packing order, and reading one argument too many or too few shifts every
// later value.
void FlashEngineFixture::answer(CommandMessage* m) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m->code) {
    case 51: { // memory read: text address, result buffer, count
        const char* address = getPointerArg<const char>(m);
        char* out = getPointerArg<char>(m);
        const uint16_t n = getWordArg(m);
        m_accesses.push_back(MemoryAccess{false, address, std::string(), n});
        const std::string key = addressKey(address, 0);
        // A silent read returns without touching the output buffer, so the engine sees whatever
        // the buffer already held.
        if (std::find(silentReads.begin(), silentReads.end(), key) != silentReads.end()) {
            return;
        }
        // Precedence: a queued answer, then a pinned one, then the idle command register, then the
        // byte map.
        std::string text;
        if (auto queued = queuedReads.find(key);
            queued != queuedReads.end() && !queued->second.empty()) {
            text = queued->second.front();
            queued->second.pop_front();
        } else if (auto pinned = pinnedReads.find(key); pinned != pinnedReads.end()) {
            text = pinned->second;
        } else if (key == "I#FF8" && n == 1) {
            // The controller's command register reads its status, not the commands
            // written to it: idle.
            text = "00";
        } else {
            // Unwritten bytes read FF. For example n=3 at C#10010 with only 12 poked gives "12 FF
            // FF".
            for (uint16_t i = 0; i < n; ++i) {
                auto found = m_memory.find(addressKey(address, i));
                text +=
                    (i > 0 ? " " : "") + hexPair(found != m_memory.end() ? found->second : 0xFF);
            }
        }
        // strcpy needs the engine's buffer to fit three characters per byte, less one, plus the
        // terminator.
        std::strcpy(out, text.c_str());
        return;
    }
    case 71: { // memory write: text address, text value ("XX XX .."), count
        const char* address = getPointerArg<const char>(m);
        const char* value = getPointerArg<const char>(m);
        const uint16_t n = getWordArg(m);
        m_accesses.push_back(MemoryAccess{true, address, value, n});
        const std::string written = addressKey(address, 0) + "=" + value;
        // A refused write is still recorded as an access, but nothing is stored and the error flag
        // marks the record failed.
        if (std::find(refusedWrites.begin(), refusedWrites.end(), written) != refusedWrites.end()) {
            m->error = 1;
            return;
        }
        // Only the first matching entry is removed, so listing a write twice refuses its first two
        // occurrences.
        if (auto once = std::find(refusedOnce.begin(), refusedOnce.end(), written);
            once != refusedOnce.end()) {
            refusedOnce.erase(once);
            m->error = 1;
            return;
        }
        // Byte writes to code memory are flash commands; the array keeps its contents.
        if (addressKey(address, 0).rfind("C#", 0) == 0) {
            return;
        }
        std::string digits(value);
        digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
        // Spaces are dropped and each hex pair goes to the next address. The loop stops at n or
        // when the digits run out, so "12 34" with n=3 stores two bytes.
        for (uint16_t i = 0; i < n && 2u * i + 1 < digits.size(); ++i) {
            m_memory[addressKey(address, i)] =
                static_cast<uint8_t>(std::strtoul(digits.substr(2u * i, 2).c_str(), nullptr, 16));
        }
        return;
    }
    case 353: { // block sizes
        *getPointerArg<uint32_t>(m) = writeBlockSize;
        *getPointerArg<uint32_t>(m) = readBlockSize;
        *getPointerArg<uint16_t>(m) = blockSizeStatus;
        return;
    }
    case 300: { // internal write: text address, data, length, status
        InternalFlashRecord r;
        r.code = m->code;
        r.texts.push_back(getPointerArg<const char>(m));
        const void* bytes = getPointerArg<const void>(m);
        r.words.push_back(getWordArg(m));
        r.data = bytesAt(bytes, r.words[0]);
        // The status is recorded as the engine sent it, then replaced only when flashStatus has
        // this code.
        auto* status = getPointerArg<uint16_t>(m);
        r.statusIn = *status;
        m_internal.push_back(r);
        if (auto s = flashStatus.find(m->code); s != flashStatus.end()) {
            *status = s->second;
        }
        return;
    }
    case 303: { // page erase: text, w, w, text, w, text, w, w, status
        InternalFlashRecord r;
        r.code = m->code;
        r.texts.push_back(getPointerArg<const char>(m));
        r.words.push_back(getWordArg(m));
        r.words.push_back(getWordArg(m));
        r.texts.push_back(getPointerArg<const char>(m));
        r.words.push_back(getWordArg(m));
        r.texts.push_back(getPointerArg<const char>(m));
        r.words.push_back(getWordArg(m));
        r.words.push_back(getWordArg(m));
        auto* status = getPointerArg<uint16_t>(m);
        r.statusIn = *status;
        m_internal.push_back(r);
        if (auto s = flashStatus.find(m->code); s != flashStatus.end()) {
            *status = s->second;
        }
        return;
    }
    case 301:
    case 302:
    case 304:
    case 305: {
        // Codes 302 and 305 carry a per-step address list; codes 304 and 305 are erases.
        const bool withAddresses = m->code == 302 || m->code == 305;
        ExternalFlashRecord r;
        r.code = m->code;
        const bool erase = m->code == 304 || m->code == 305;
        const void* first = getPointerArg<const void>(m);
        const void* bytes = getPointerArg<const void>(m);
        r.dataLength = getWordArg(m);
        // For an erase the first two arguments are arrays of dataLength 32-bit page starts and
        // ends; for a write they are the address text and the data bytes.
        if (erase) {
            r.starts.resize(r.dataLength);
            r.ends.resize(r.dataLength);
            std::memcpy(r.starts.data(), first, r.dataLength * 4u);
            std::memcpy(r.ends.data(), bytes, r.dataLength * 4u);
        } else {
            r.addressText = static_cast<const char*>(first);
            r.data = bytesAt(bytes, r.dataLength);
        }
        const void* sequence = getPointerArg<const void>(m);
        // The address pointer is read only for 302 and 305, so for 301 and 304 the length comes
        // directly after the sequence pointer.
        const void* addresses = withAddresses ? getPointerArg<const void>(m) : nullptr;
        r.sequenceLength = getWordArg(m);
        r.sequence = bytesAt(sequence, r.sequenceLength);
        if (addresses != nullptr) {
            r.sequenceAddresses.resize(r.sequenceLength);
            // One 32-bit address for each sequence byte.
            std::memcpy(r.sequenceAddresses.data(), addresses, r.sequenceLength * 4u);
        }
        // Exactly three words follow; the tests check them as UnlockVerifyValue, UnlockVerifyMask
        // and the placeholder index or the constant 2.
        for (uint16_t& w : r.words) {
            w = getWordArg(m);
        }
        auto* status = getPointerArg<uint16_t>(m);
        r.statusIn = *status;
        m_external.push_back(r);
        if (auto s = flashStatus.find(m->code); s != flashStatus.end()) {
            *status = s->second;
        }
        return;
    }
    // Any other code is left unanswered and unrecorded.
    default:
        return;
    }
}
