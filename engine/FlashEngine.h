#pragma once

#include "core/Singleton.h"
#include "engine/IFlashEngine.h"
#include "flash/FlashData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HexFileReader;
class ProgressPrompt;
class TargetComm;

// The time the flash engine waits on (the polls of an erase). The system's steady clock
// unless a test installs another.
class FlashClock {
public:
    virtual ~FlashClock();
    virtual void sleepMs(uint32_t ms) const;
};

const FlashClock& flashClock();
// Installs a clock (null restores the system's); the caller keeps it alive while set.
void setFlashClock(const FlashClock* clock);

// Carries out the flash operations on the default target: connection and inspection,
// controller set-up, erase, programming, verification, serial numbers and single values.
//
// The flash window makes one engine per action and drops it afterwards; the engine keeps
// nothing between calls but its reference on the flash data. The chip is reached only
// through TargetComm::command. Results are a bool plus status texts posted to the flash
// data's message queue.
class FlashEngine : public IFlashEngine {
public:
    FlashEngine();
    ~FlashEngine() override;
    FlashEngine(const FlashEngine&) = delete;
    FlashEngine& operator=(const FlashEngine&) = delete;

    // Connection and inspection
    bool connect();
    void disconnect() override;
    bool connectAndInspect() override;
    bool reportError(int index, uint16_t code);

    // The largest block the engine takes from the target, and the largest serial number.
    static constexpr uint32_t kMaxBlockSize = 10240;
    static constexpr int kMaxSerialSize = 12;

    // Controller set-up. The register writes answer false only when the driver did not
    // confirm the write (the reason posted); a key missing from the database writes nothing
    // and answers true.
    bool writeRegisterValue(const std::string& registerKey, const std::string& valueKey);
    bool writeRegister(const std::string& registerKey, int byte);
    void writeSequence(const std::string& sequence, uint32_t address);
    // False when the controller cannot be set up (a frequency divider of 0, a register
    // write the driver did not make); the reason is posted.
    bool unlockFlash();
    // Shows the flash of the run's type at address; false (the reason posted) when the
    // driver did not make a register write.
    bool setInternalFlash(uint32_t address);

    // Erase
    bool erase() override;
    bool massEraseInternal();
    bool erasePages();
    bool eraseInfoPage();
    bool eraseExternalPages();
    bool eraseExternal(const uint32_t* starts, const uint32_t* ends, int count);

    // Programming and verification
    bool program() override;
    // Writes a block into the selected flash it lies in; one that lies in none is posted.
    bool writeBlock(uint32_t address, const uint8_t* data, int length);
    // Every block of every image (with the file offset) and, with serialisation on, the
    // serial number lie where the run may write them; the first that does not is posted.
    bool checkRunRanges(int32_t blockSize, uint32_t lowLimit, uint32_t highLimit);
    bool writeInternal(uint32_t address, const uint8_t* data, int length);
    bool writeExternal(uint32_t address, const uint8_t* data, int length);
    bool verifyBlock(uint32_t address, const uint8_t* data, int length);
    bool writeJumpTable(int firstEntry);
    bool verify() override;

    // Serial numbers and single values
    bool writeValue(bool interactive) override;
    bool readValue() override;

private:
    std::shared_ptr<TargetComm> defaultTarget();
    // The current target; without one, says so and gives null.
    std::shared_ptr<TargetComm> requireTarget();
    // Writes a text to a register of the CPU database; nothing when the register or the
    // text is missing.
    bool writeRegisterText(const std::string& registerKey,
                           const std::function<std::string()>& valueText);
    // Writes one byte's text at an address ("I#FFC", "C#10000"); false, the write posted,
    // unless the driver reports it made.
    bool writeConfirmed(TargetComm& target, const std::string& address, const std::string& value);
    // Where a block of length bytes at address goes: kFlashInternal, kFlashExternal, or
    // kFlashNone when it lies in no selected flash.
    int blockDestination(uint32_t address, int length);
    // Reads the image's blocks into block (its size is the block size) and hands each one's
    // address and length to visit, in file order. False at the first block the reader
    // refuses (its message posted) or visit refuses; true at the end of the image.
    bool readBlocks(HexFileReader& reader, std::vector<uint8_t>& block, uint32_t lowLimit,
                    uint32_t highLimit, const std::function<bool(uint32_t, int32_t)>& visit);
    void postInvalidRange(uint32_t address, uint32_t last);
    // Reads size bytes of code memory from address on and checks that every one is FF: the
    // proof that an erase happened. The first other byte, or a failed read, is posted.
    bool isBlank(uint32_t address, uint32_t size);
    // Erase confirmation of the program array and of the information page.
    bool isInternalFlashBlank();
    bool isInfoPageBlank();
    // The end of a block write: read back when asked, or report the driver's status.
    bool finishWrite(uint16_t status, uint32_t address, const uint8_t* data, int length,
                     const std::function<void()>& beforeReadBack);
    // The value of a key of the CPU database for the family and CPU, else the family's
    // (FlashData::cpuValue).
    std::string cpuValue(const std::string& key);
    std::string familyValue(const std::string& key);
    std::string deviceValue(const std::string& key);
    // Every value of a key in one of the external device's sequences, in file order.
    std::vector<std::string> sequenceValues(const std::string& sequence, const std::string& key);
    std::unique_ptr<ProgressPrompt> beginPrompt(int maximum, const std::string& title,
                                                const std::string& caption);
    static bool isCancelled(ProgressPrompt& prompt);
    // FlashData::internalSize, kept for the length of a programming run.
    uint32_t internalSize();
    // Whether written blocks are read back: the option and the family both allow it.
    bool readsBack();
    // Reads count bytes with GET_CHAR_SIG; false (text cleared) unless the answer has the
    // length count bytes give. The buffer holds what the driver may write for count bytes.
    bool readBytes(TargetComm& target, const std::string& address, int count, std::string& text);
    // Waits for the end of an erase: the status register's bit 0 clear within two polls.
    // A controller still busy after them is posted.
    bool waitForErase(uint32_t waitMs);
    // Reads the controller's status once; while it is busy (an erase left running), waits
    // as waitForErase does. True when the controller is idle.
    bool waitForIdleController(uint32_t waitMs);
    bool inspectExternal();
    bool writeInfoPageValue(const std::string& digits, const Int96& value);
    // Writes bytes into the information page from address h on, through the column, row
    // and data registers.
    // False when the driver did not confirm a register write.
    bool writeInfoPageBytes(uint32_t h, const uint8_t* bytes, std::size_t count);
    // Writes the kept page bytes and the serial number's bytes into the erased page and
    // reads the whole page back; false when it does not read as expected.
    bool restoreInfoPage(const std::vector<uint8_t>& expected);
    // The restore, tried twice; then every kept byte (outside the serial number) that does
    // not read back is posted with its address. True when the page reads as expected.
    bool restoreOrReport(const std::vector<uint8_t>& kept, const std::vector<uint8_t>& expected);
    // The whole information page as it reads now; empty (and true) when the database
    // tells no way to read it.
    bool readInfoPage(std::vector<uint8_t>& page);
    // Reads the value back and compares it with what was written; the serial number
    // advances only when they agree.
    bool checkWrittenValue(const Int96& value);
    // Reads the value at the serial address into out; false (out untouched) when nothing
    // was read, the reason posted.
    bool readValueInto(Int96& out);
    void post(const std::string& text);

    ki::SingletonHandle<FlashData> m_data;

    // Values of the databases that cannot change while a programming run goes on, looked
    // up once at its start instead of for every block; unset outside a run.
    struct RunValues {
        uint32_t internalSize = 0;
        bool readsBack = false;
        std::string family;
        std::string cpu;
    };
    std::optional<RunValues> m_run;
};

// Ends a progress prompt the way the engine ends every one of its prompts.
void endProgressPrompt(std::unique_ptr<ProgressPrompt>& prompt);
