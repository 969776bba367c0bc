#pragma once

#include "core/XmlDocument.h"

// The two flash-device databases of the installation's config folder. Everything that
// differs between flash devices (sizes, controller registers, unlock values, erase
// commands, command sequences, error texts) is read from them; the program holds none.

// Internal flash per CPU: root "flash", then "Family", then "Processor".
class CpuFlashDeviceDocument : public XmlDocument {
public:
    static constexpr const char* kFileName = "CpuFlashDevice.xml";

    CpuFlashDeviceDocument();
    ~CpuFlashDeviceDocument() override;
};

// External flash devices: root "Flash", then "Manufacture", "Flash_Device" and "Sequence".
class FlashDeviceDocument : public XmlDocument {
public:
    static constexpr const char* kFileName = "FlashDevice.xml";

    FlashDeviceDocument();
    ~FlashDeviceDocument() override;
};
