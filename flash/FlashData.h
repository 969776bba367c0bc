#pragma once

#include "core/Int96.h"
#include "core/Singleton.h"
#include "flash/ValueFormat.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Configuration;
class FlashDataFileListener;
class FlashDataProjectListener;
class FlashDataRegistryListener;
class FlashDataProjectState;
class Project;
class ProjectRegistry;
class XmlDocument;

// One external flash page found by an inspection. Id 0 stands for the whole internal flash
// and never has a page of its own.
struct FlashPage {
    int id = 0;
    uint32_t start = 0;
    uint32_t end = 0; // inclusive
    int valid = 0;
    int selected = 0;
    std::string chipSelect;
};

// The record every flash operation works on: the flash options and image files of the
// active project, the device identity, what was learnt from the connected target, the
// external pages found, the two device databases and a queue of status texts.
//
// The flash window calls everything on its own thread, the flash operations included: it
// runs one operation at a time, the engine posts its status texts from there and the window
// drains them between steps. Only the message queue is locked, so its calls are safe from any
// thread; nothing else is, and no other member may be touched off the window's thread.
class FlashData : public ki::SingletonBase<FlashData> {
public:
    static constexpr int kCpuDevices = 0;   // CpuFlashDevice.xml
    static constexpr int kFlashDevices = 1; // FlashDevice.xml

    static constexpr int kFlashInternal = 0;
    static constexpr int kFlashExternal = 1;
    static constexpr int kFlashBoth = 2;
    static constexpr int kFlashNone = 3;

    static constexpr const char* kToolName = "FlashProgrammer";
    static constexpr const char* kFilterKey = "flash";

    // Loads both device databases.
    FlashData();
    // Takes the two databases as given (either may be null: an unread document stands in).
    FlashData(std::unique_ptr<XmlDocument> cpuDevices, std::unique_ptr<XmlDocument> flashDevices);
    FlashData(const FlashData&) = delete;
    FlashData& operator=(const FlashData&) = delete;
    ~FlashData();

    // Empties the file list and restores the settings a new project starts from. Block
    // sizes, verify-after-write, the databases, the pages, the internal selection, the
    // message queue and the project listeners stay.
    void reset();

    // Options
    int getOffset() const { return m_offset; }
    void setOffset(int offset) { m_offset = offset; }
    bool getEraseBeforeBurn() const { return m_eraseBeforeBurn; }
    void setEraseBeforeBurn(bool value) { m_eraseBeforeBurn = value; }
    bool getEraseInfoPage() const { return m_eraseInfoPage; }
    void setEraseInfoPage(bool value) { m_eraseInfoPage = value; }
    bool getSerialEnable() const { return m_serialEnable; }
    void setSerialEnable(bool value) { m_serialEnable = value; }
    bool getUseNvds() const { return m_useNvds; }
    void setUseNvds(bool value) { m_useNvds = value; }
    int getSerialInInfoPage() const { return m_serialInInfoPage; }
    void setSerialInInfoPage(int value) { m_serialInInfoPage = value; }
    Int96& getSerial() { return m_serial; }
    void setSerial(const Int96& serial) { m_serial = serial; }
    int getSerialAddress() const { return m_serialAddress; }
    void setSerialAddress(int address) { m_serialAddress = address; }
    int getSerialSize() const { return m_serialSize; }
    void setSerialSize(int size) { m_serialSize = size; }
    // The formats are their stored codes, as the project holds them; valueFormatOf reads one.
    int getSerialFormat() const { return m_serialFormat; }
    void setSerialFormat(int format) { m_serialFormat = format; }
    int getSerialStep() const { return m_serialStep; }
    void setSerialStep(int step) { m_serialStep = step; }
    int getSerialStepFormat() const { return m_serialStepFormat; }
    void setSerialStepFormat(int format) { m_serialStepFormat = format; }
    bool getSerialBigEndian() const { return m_serialBigEndian; }
    void setSerialBigEndian(bool value) { m_serialBigEndian = value; }
    std::string& getSingleValue() { return m_singleValue; }
    void setSingleValue(const std::string& value) { m_singleValue = value; }
    int getSingleValueFormat() const { return m_singleValueFormat; }
    void setSingleValueFormat(int format) { m_singleValueFormat = format; }
    std::vector<std::string>& getFiles() { return m_files; }
    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }
    bool getVerifyAfterWrite() const { return m_verifyAfterWrite; }
    void setVerifyAfterWrite(bool value) { m_verifyAfterWrite = value; }

    // Devices
    int getFlashType() const { return m_flashType; }
    // Takes the type when the databases it needs are valid (0: the CPU database, 1: the
    // device database, 2: both); anything else selects no flash (3).
    void setFlashType(int type);
    bool isDeviceValid(int index) const;
    void setDeviceValid(int index, bool valid);
    // The CPU database is valid exactly when it describes the active project's family.
    bool validateDevices();
    std::string processorName();
    std::string familyName();
    const std::string& deviceName() const { return m_device; }
    const std::string& manufacturerName() const { return m_manufacturer; }

    // Database values, trimmed; "" when the document, element or key is missing.
    std::string getValue(int index, const std::string& key, const char* p1,
                         const char* p2 = nullptr, const char* p3 = nullptr);
    std::string nextValue(int index);
    bool setValue(int index, const std::string& value, const std::string& key, const char* p1,
                  const char* p2 = nullptr, const char* p3 = nullptr);
    bool hasInfoPage();
    bool hasMassEraseCommand();
    bool hasEraseEnable();
    bool isBurnVerifyEnabled();
    std::string firstManufacturer();
    std::string nextManufacturer();
    std::string peekNextManufacturer();
    std::string firstDevice(const std::string& manufacturer);
    bool hasManufacturer(const std::string& name) const;

    // Message queue: status texts in the order posted, drained by the window.
    void postMessage(const std::string& text);
    void clearMessages();
    std::string firstMessage();
    // "" after the last message, and before firstMessage.
    std::string nextMessage();

    // Image files
    void addFlashFile(const std::string& path, bool skipDuplicateCheck = false);
    bool setFlashFile(const std::string& path);
    const std::string& currentFile() const { return m_currentFile; }
    bool computeFileAddressRange();
    bool extendFileAddressRange(const std::string& path);
    bool getFileAddressRange(int& lowest, int& highest) const;
    bool fileRangeOverlaps(uint32_t start, uint32_t end) const;
    bool serialAddressInRange(uint32_t start, uint32_t end) const;
    bool isAddressRangeValid(int index, uint32_t first, uint32_t last);

    // External pages, ordered by start address
    void addPage(int id, uint32_t start, uint32_t end, int valid, int selected,
                 const std::string& chipSelect);
    void clearPages();
    bool firstPageNode(int& id, uint32_t& start, uint32_t& end, int& valid, int& selected,
                       std::string& chipSelect);
    bool nextPageNode(int& id, uint32_t& start, uint32_t& end, int& valid, int& selected,
                      std::string& chipSelect);
    void setPageSelected(int id, int selected);
    int getInternalSelected() const { return m_internalSelected; }
    // The outputs are written only when the result is true.
    bool selectedPageRange(uint32_t& first, uint32_t& last);
    // Page entries of the external device in FlashDevice.xml.
    bool firstPage(uint32_t& start, uint32_t& end);
    bool nextPage(uint32_t& start, uint32_t& end);
    int pageEntryCount();

    // After a successful serial write: add the step, wrapping to 0 past the serial size.
    void incrementSerial();

    // Project binding. The registry is the one installed in the project services when the
    // listener is attached; the flash data then also answers the project's modified test.
    void attachRegistryListener();
    void detachListeners();
    // The registry the listeners are registered with; null when detached.
    ProjectRegistry* followedRegistry() const { return m_registry; }
    void onProjectChanged(const std::string& oldPath, const std::string& newPath);
    bool loadProjectOptions(const Configuration& configuration);
    bool saveProjectOptions(Configuration& configuration);
    bool differsFromProjectOptions(const Configuration& configuration) const;

private:
    // The page under the page cursor, which must stand on one.
    void readPageCursor(int& id, uint32_t& start, uint32_t& end, int& valid, int& selected,
                        std::string& chipSelect) const;
    friend class FlashDataProjectListener;
    friend class FlashDataFileListener;
    // The engine stores what it learns from the connected target.
    friend class FlashEngine;

    XmlDocument* document(int index) const;
    // The value of a key of the CPU database for the active family and CPU, else the
    // family's own.
    std::string cpuValue(const std::string& key);
    // The same for the family and CPU given.
    std::string cpuValue(const std::string& key, const std::string& family, const std::string& cpu);
    // The size of the internal flash: the CPU database's "size", as cpuValue finds it.
    uint32_t internalSize();
    bool readPageEntry(uint32_t& start, uint32_t& end);
    bool widenFileAddressRange(const std::string& path);
    void storeIntoProject(Project& project);
    void onProjectSaving(const std::string& projectFile);
    void onConfigurationChanged(const std::string& projectFile, const std::string& oldName,
                                const std::string& newName);
    void onFileAdded(const std::string& path, const std::string& filterKey);
    void onFileRemoved(const std::string& path);
    void onFilesCleared();

    std::string m_processor;
    std::string m_family;
    mutable std::mutex m_messageMutex;
    std::vector<std::string> m_messages;
    std::size_t m_messageCursor = 0;
    bool m_messageCursorSet = false;
    bool m_modified = false;
    int m_serialInInfoPage = 0;
    int m_flashType = kFlashNone;
    std::string m_manufacturerCursor;
    std::string m_manufacturer;
    std::string m_device;
    std::string m_currentFile;
    int m_fileMaxAddress = 0;
    int m_fileMinAddress = 0;
    uint32_t m_writeBlockSize = 0;
    uint32_t m_readBlockSize = 0;
    uint32_t m_oscillatorFrequency = 0;
    uint32_t m_externalBase = 0;
    int m_externalDeviceCount = 0;
    bool m_verifyAfterWrite = false;
    int m_pageReadIndex = 0;
    uint32_t m_lowestPageAddress = 0;
    uint32_t m_internalBase = 0;
    std::vector<std::unique_ptr<XmlDocument>> m_documents;
    std::list<FlashPage> m_pages;
    std::list<FlashPage>::iterator m_pageCursor;
    bool m_pageCursorSet = false;
    int m_internalSelected = 0;
    std::vector<std::string> m_files;
    int m_offset = 0;
    bool m_eraseBeforeBurn = false;
    bool m_serialEnable = false;
    Int96 m_serial = Int96(0xFF);
    int m_serialFormat = formatCode(ValueFormat::Hex);
    int m_serialSize = 1;
    bool m_serialBigEndian = false;
    int m_serialAddress = 0;
    int m_serialStep = 0;
    int m_serialStepFormat = formatCode(ValueFormat::Hex);
    bool m_eraseInfoPage = false;
    bool m_useNvds = false;
    std::string m_singleValue = "ff";
    int m_singleValueFormat = formatCode(ValueFormat::Hex);
    ProjectRegistry* m_registry = nullptr;
    std::unique_ptr<FlashDataFileListener> m_fileListener;
    std::unique_ptr<FlashDataProjectListener> m_projectListener;
    std::unique_ptr<FlashDataRegistryListener> m_registryListener;
    std::unique_ptr<FlashDataProjectState> m_projectState;
};

// True when the default target's settings name an NVDS, whatever its value.
bool targetHasNvds();
