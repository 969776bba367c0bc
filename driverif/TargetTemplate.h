#pragma once

#include "core/XmlDocument.h"

#include <cstdint>
#include <memory>
#include <string>

class TargetComm;
class TargetCommRegistry;

// The installation's default target configurations (bin/DefaultTargetConfigs.xml) in
// memory, and the creation of a target file from them. Tags by depth: "DefaultTargetFile",
// then "CpuFamily", "Category", "Option", "Category", "Option". Per family: values for a
// new target's root, the "CPU" category with one element per CPU (its own categories and
// options below it), the "TargetInterface" category with one element per connection type,
// "SiliconIDS" with one element per silicon identifier, and the other categories, which
// are copied as they are.
//
// Nothing saves the template: changes made through the setters only shape the targets
// created afterwards.
class TargetTemplate : public XmlDocument {
public:
    static constexpr const char* kFileName = "DefaultTargetConfigs.xml";
    static constexpr const char* kNameNotValid = "Target Name not Valid";
    static constexpr const char* kAlreadyExists = "Target Aready Exists";
    static constexpr const char* kInvalidFamily = "Invalid Processor Family Specified";
    static constexpr const char* kInvalidCpu = "Invalid CPU Specified";
    static constexpr const char* kInvalidInterface = "Invalid Target Interface Specified";
    static constexpr const char* kNotFound = "Unable to Find Requested Data";

    // With a source target, the chosen CPU's own categories take the source's settings, so
    // a target created afterwards repeats them (its connection settings excepted).
    explicit TargetTemplate(TargetComm* source = nullptr);
    ~TargetTemplate() override;

    // Writes targets/<name>.xml from the family's, the CPU's and the connection type's
    // defaults and makes the registry know it. The new file is written beside the old one
    // and renamed over it, so an existing target is replaced only by a complete file and
    // kept when the write fails. On failure lastError() tells why (empty when the file
    // could not be written).
    bool createTarget(TargetCommRegistry& registry, const std::string& name,
                      const std::string& family, const std::string& cpu,
                      const std::string& connectionType, bool overwrite);
    const std::string& lastError() const { return m_lastError; }
    // The target object of the last successful createTarget; null before.
    TargetComm* target() const { return m_pTarget.get(); }

    // Typed reads of the first value of a key; numbers are unsigned hexadecimal. An empty
    // text sets lastError() to "Unable to Find Requested Data" and gives false.
    bool getString(std::string& out, const char* key, const char* p1 = nullptr,
                   const char* p2 = nullptr, const char* p3 = nullptr, const char* p4 = nullptr,
                   const char* p5 = nullptr);
    bool getUInt(unsigned int& out, const char* key, const char* p1 = nullptr,
                 const char* p2 = nullptr, const char* p3 = nullptr, const char* p4 = nullptr,
                 const char* p5 = nullptr);
    bool getInt(int& out, const char* key, const char* p1 = nullptr, const char* p2 = nullptr,
                const char* p3 = nullptr, const char* p4 = nullptr, const char* p5 = nullptr);
    // Every value of the key in order; false when there is none.
    bool getList(StringList& out, const char* key, const char* p1 = nullptr,
                 const char* p2 = nullptr, const char* p3 = nullptr, const char* p4 = nullptr,
                 const char* p5 = nullptr);

    // Walks of child elements and value names into a string; an empty result sets
    // lastError() and gives false.
    using XmlDocument::firstAttributeName;
    using XmlDocument::firstChildName;
    using XmlDocument::nextAttributeName;
    using XmlDocument::nextChildName;
    bool firstChildName(std::string& out, const char* p1 = nullptr, const char* p2 = nullptr,
                        const char* p3 = nullptr, const char* p4 = nullptr);
    bool nextChildName(std::string& out, const char* p1 = nullptr, const char* p2 = nullptr,
                       const char* p3 = nullptr, const char* p4 = nullptr);
    bool firstAttributeName(std::string& out, const char* p1 = nullptr, const char* p2 = nullptr,
                            const char* p3 = nullptr, const char* p4 = nullptr,
                            const char* p5 = nullptr);
    bool nextAttributeName(std::string& out);

    // Replace the first value of an existing key; false when the element or key is missing.
    bool setString(const std::string& value, const char* key, const char* p1 = nullptr,
                   const char* p2 = nullptr, const char* p3 = nullptr, const char* p4 = nullptr,
                   const char* p5 = nullptr);
    bool setInt(unsigned int value, const char* key, const char* p1 = nullptr,
                const char* p2 = nullptr, const char* p3 = nullptr, const char* p4 = nullptr,
                const char* p5 = nullptr);

private:
    void adjustFor(TargetComm& source);
    bool found(const char* text, std::string& out);

    std::string m_lastError;
    std::unique_ptr<TargetComm> m_pTarget;
};

// The family check after the silicon identifier was read: looks the identifier up in the
// target's own SiliconIDS, in its family's default configuration, then in every family of
// the installation. Results as TargetComm::checkCpuFamily gives them (0, 3 or 4).
int lookUpSiliconId(TargetComm& target, uint16_t siliconId, std::string& family,
                    std::string& revision);
