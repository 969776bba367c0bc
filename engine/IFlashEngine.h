#pragma once

#include <functional>
#include <memory>
#include <string>

// The flash operations the flash window drives, one engine per step. Results are a bool
// plus texts queued in the flash data, exactly as FlashEngine reports them.
class IFlashEngine {
public:
    // checkCpuFamily when there is no current target to check.
    static constexpr int kNoTarget = -1;

    virtual ~IFlashEngine() = default;

    virtual bool connectAndInspect() = 0;
    virtual bool program() = 0;
    virtual bool verify() = 0;
    virtual bool erase() = 0;
    virtual bool writeValue(bool interactive) = 0;
    virtual bool readValue() = 0;
    virtual void disconnect() = 0;
    // Compares the connected chip's family with the current target's: 0 when it belongs,
    // 2 without connection (or another driver code), 3 for an unknown chip, 4 for another
    // family (named in family), 1 when the target asks for no check, kNoTarget without a
    // current target. chip receives the identity read from the chip, in hexadecimal.
    virtual int checkCpuFamily(std::string& family, std::string& chip);
};

using FlashEngineFactory = std::function<std::unique_ptr<IFlashEngine>()>;

// A new engine from the installed factory, else a FlashEngine.
std::unique_ptr<IFlashEngine> makeFlashEngine();
// An empty factory goes back to FlashEngine.
void setFlashEngineFactory(FlashEngineFactory factory);
