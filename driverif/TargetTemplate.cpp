/*
 * Loads the installation's default target configurations and builds new target files from them.
 * createTarget checks the name, the family, the CPU and the connection type in that order. It then
 * assembles a fresh TargetComm in three stages: family values and categories first, then the CPU's
 * values and categories, then the chosen connection type's values. Only after the file is saved
 * does it keep the object and tell the registry. When the constructor gets a source target,
 * adjustFor first moves that target's category settings under its CPU element, so later creations
 * repeat them. The typed getters and setters wrap XmlDocument lookups, and they treat empty text
 * as not found.
 */
#include "driverif/TargetTemplate.h"

#include "core/InstallDir.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "platform/FileLookup.h"
#include "target/TargetDescriptionQueries.h"
#include "target/TargetFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

namespace {

constexpr const char* kCpuCategory = "CPU";

// The file name is matched without regard to case in the bin folder. When nothing matches, the
// plain folder-plus-name path is still returned, so load always receives some path.
std::string templatePath() {
    const std::string folder = getInstallDir(Bin);
    const std::string found = vexa::platform::findFileNoCase(folder, TargetTemplate::kFileName);
    return found.empty() ? folder + TargetTemplate::kFileName : found;
}

// Values are appended, never replaced: repeated keys keep every occurrence in order.
void appendValues(TargetComm& target, const XmlNode* element, const std::string& section,
                  const std::string& subsection = std::string()) {
    // Only the element's attributes are copied, not its child elements.
    for (const XmlAttribute* a = element->attributes; a != nullptr; a = a->next) {
        target.createString(a->value, a->name, section, subsection);
    }
}

// A category with its values and the values of each of its options.
void copyCategory(TargetComm& target, const XmlNode* category) {
    appendValues(target, category, category->name);
    for (const XmlNode* option = category->firstChild; option != nullptr; option = option->next) {
        appendValues(target, option, category->name, option->name);
    }
}

// Returns the first child whose name matches without regard to case, or null when no child matches
// or the parent has no children.
const XmlNode* childNamed(const XmlNode* parent, const std::string& name) {
    for (const XmlNode* child = parent->firstChild; child != nullptr; child = child->next) {
        if (equalsNoCase(child->name, name)) {
            return child;
        }
    }
    return nullptr;
}

} // namespace

TargetTemplate::TargetTemplate(TargetComm* source) {
    // The tag names are given by depth, matching the layout described for the class.
    load(templatePath().c_str(), "DefaultTargetFile", "CpuFamily", "Category", "Option", "Category",
         "Option");
    // Adjusting needs a loaded template; a template that failed to load is left as it is.
    if (source != nullptr && isValid()) {
        adjustFor(*source);
    }
}

TargetTemplate::~TargetTemplate() = default;

void TargetTemplate::adjustFor(TargetComm& source) {
    std::string cpu;
    std::string family;
    source.getString(cpu, targetfile::kCpu);
    source.getString(family, targetfile::kCpuFamily);
    // Without both a CPU and a family there is no element to write under, so the template stays
    // unchanged.
    if (cpu.empty() || family.empty()) {
        return;
    }
    std::vector<std::string> categories;
    source.getSubsectionNames(categories);
    for (const std::string& category : categories) {
        // Connection settings are skipped, so a target created later takes the connection type's
        // defaults instead.
        if (equalsNoCase(category, targetfile::kTargetInterface)) {
            continue;
        }
        std::map<std::string, std::string> values;
        source.getKeyValues(values, category);
        // The family-level copy of the category is cleared. The source's values then go below the
        // chosen CPU's element, where createTarget copies them after the family's categories.
        clearAttributes(family.c_str(), category.c_str());
        setAttributes(values, family.c_str(), kCpuCategory, cpu.c_str(), category.c_str());
        // The source's own options: their settings replace the family's defaults.
        std::vector<std::string> options;
        source.getSubsectionNames(options, category);
        for (const std::string& option : options) {
            std::map<std::string, std::string> optionValues;
            source.getKeyValues(optionValues, category, option);
            // The same is done for each option: cleared at family level, then set under the CPU.
            clearAttributes(family.c_str(), category.c_str(), option.c_str());
            setAttributes(optionValues, family.c_str(), kCpuCategory, cpu.c_str(), category.c_str(),
                          option.c_str());
        }
    }
}

bool TargetTemplate::createTarget(TargetCommRegistry& registry, const std::string& name,
                                  const std::string& family, const std::string& cpu,
                                  const std::string& connectionType, bool overwrite) {
    // The name becomes a file name in the targets folder.
    if (name.empty() || !TargetComm::isValidName(name)) {
        m_lastError = kNameNotValid;
        return false;
    }
    std::error_code ec;
    // The error_code overload keeps a filesystem error from throwing; such an error counts the
    // same as a missing file.
    const bool known =
        registry.hasTarget(name) || std::filesystem::exists(TargetComm::filePath(name), ec);
    if (known && !overwrite) {
        m_lastError = kAlreadyExists;
        return false;
    }
    const XmlNode* familyElement = findElement(family.c_str());
    // Family, CPU and connection type are each refused when empty or when they are not found in
    // the template. Each case sets its own message.
    if (family.empty() || familyElement == nullptr) {
        m_lastError = kInvalidFamily;
        return false;
    }
    const XmlNode* cpuCategory = childNamed(familyElement, kCpuCategory);
    const XmlNode* cpuElement = cpuCategory != nullptr ? childNamed(cpuCategory, cpu) : nullptr;
    if (cpu.empty() || cpuElement == nullptr) {
        m_lastError = kInvalidCpu;
        return false;
    }
    const XmlNode* interfaces = childNamed(familyElement, targetfile::kTargetInterface);
    const XmlNode* connection =
        interfaces != nullptr ? childNamed(interfaces, connectionType) : nullptr;
    if (connectionType.empty() || connection == nullptr) {
        m_lastError = kInvalidInterface;
        return false;
    }

    // The previous target is dropped before building, so target() returns null after any attempt
    // that gets this far and then fails to save.
    m_pTarget.reset();
    auto target = std::make_unique<TargetComm>(name, TargetComm::NewFile{});
    target->createString(name, targetfile::kTargetName);
    target->createString(family, targetfile::kCpuFamily);
    target->createString(cpu, targetfile::kCpu);
    // The family element's own attributes go to the file's root section.
    appendValues(*target, familyElement, std::string());
    for (const XmlNode* category = familyElement->firstChild; category != nullptr;
         category = category->next) {
        // The CPU and TargetInterface categories are left out here and handled below; every other
        // family category, SiliconIDS included, is copied whole.
        if (category != cpuCategory && category != interfaces) {
            copyCategory(*target, category);
        }
    }
    // Root values come in a fixed order: family first, then the CPU category's, then the chosen
    // CPU's. Because values are appended, a key present in several of them keeps every value, the
    // family's first.
    appendValues(*target, cpuCategory, std::string());
    appendValues(*target, cpuElement, std::string());
    // The CPU's categories follow the family's, so a category named in both holds the family's
    // values before the CPU's.
    for (const XmlNode* category = cpuElement->firstChild; category != nullptr;
         category = category->next) {
        copyCategory(*target, category);
    }
    // Only the chosen connection type's values join the shared interface values; the other
    // connection types are not copied.
    appendValues(*target, interfaces, targetfile::kTargetInterface);
    appendValues(*target, connection, targetfile::kTargetInterface);

    // Written completely before it takes the old file's place; a failed write keeps it.
    if (!target->saveAs(name)) {
        // This path does not set m_lastError.
        return false;
    }
    // The object passes to m_pTarget only after its file exists.
    m_pTarget = std::move(target);
    registry.targetRewritten(name);
    return true;
}

bool TargetTemplate::found(const char* text, std::string& out) {
    // A null pointer and empty text both count as not found.
    if (text == nullptr || *text == '\0') {
        m_lastError = kNotFound;
        return false;
    }
    out = text;
    return true;
}

bool TargetTemplate::getString(std::string& out, const char* key, const char* p1, const char* p2,
                               const char* p3, const char* p4, const char* p5) {
    return found(getAttribute(key, p1, p2, p3, p4, p5), out);
}

bool TargetTemplate::getUInt(unsigned int& out, const char* key, const char* p1, const char* p2,
                             const char* p3, const char* p4, const char* p5) {
    std::string text;
    if (!getString(text, key, p1, p2, p3, p4, p5)) {
        return false;
    }
    // The text is read as base 16 with no check of what follows, so "1A" gives 26 and text that
    // does not start with a hex digit gives 0.
    out = static_cast<unsigned int>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

bool TargetTemplate::getInt(int& out, const char* key, const char* p1, const char* p2,
                            const char* p3, const char* p4, const char* p5) {
    unsigned int value = 0;
    if (!getUInt(value, key, p1, p2, p3, p4, p5)) {
        return false;
    }
    // Values above INT_MAX wrap to negative numbers; "FFFFFFFF" gives -1.
    out = static_cast<int>(value);
    return true;
}

bool TargetTemplate::getList(StringList& out, const char* key, const char* p1, const char* p2,
                             const char* p3, const char* p4, const char* p5) {
    return getAttributeValues(out, key, p1, p2, p3, p4, p5);
}

bool TargetTemplate::firstChildName(std::string& out, const char* p1, const char* p2,
                                    const char* p3, const char* p4) {
    // The base-class walk keeps its own position. The string overloads only convert its result and
    // record kNotFound when the walk has ended.
    return found(XmlDocument::firstChildName(p1, p2, p3, p4), out);
}

bool TargetTemplate::nextChildName(std::string& out, const char* p1, const char* p2, const char* p3,
                                   const char* p4) {
    return found(XmlDocument::nextChildName(p1, p2, p3, p4), out);
}

bool TargetTemplate::firstAttributeName(std::string& out, const char* p1, const char* p2,
                                        const char* p3, const char* p4, const char* p5) {
    return found(XmlDocument::firstAttributeName(p1, p2, p3, p4, p5), out);
}

bool TargetTemplate::nextAttributeName(std::string& out) {
    return found(XmlDocument::nextAttributeName(), out);
}

bool TargetTemplate::setString(const std::string& value, const char* key, const char* p1,
                               const char* p2, const char* p3, const char* p4, const char* p5) {
    return updateAttribute(value, key, p1, p2, p3, p4, p5);
}

bool TargetTemplate::setInt(unsigned int value, const char* key, const char* p1, const char* p2,
                            const char* p3, const char* p4, const char* p5) {
    char text[16];
    // The value is written as lowercase hex without a prefix, so it reads back through getUInt;
    // 255 is stored as "ff".
    std::snprintf(text, sizeof text, "%x", value);
    return setString(text, key, p1, p2, p3, p4, p5);
}

int lookUpSiliconId(TargetComm& target, uint16_t siliconId, std::string& family,
                    std::string& revision) {
    char id[8];
    // The key is lowercase hex without padding, e.g. 0x0A1F becomes "a1f", and must be written
    // that way under SiliconIDS.
    std::snprintf(id, sizeof id, "%x", static_cast<unsigned>(siliconId));
    std::string targetFamily;
    target.getString(targetFamily, targetfile::kCpuFamily);
    // family starts as the target's own family. Only the last fallback replaces it.
    family = targetFamily;

    std::string version;
    // A version found in the target's own SiliconIDS section wins and gives 0.
    if (target.getString(version, targetfile::kSiliconVersion, targetfile::kSiliconIds, id) &&
        !version.empty()) {
        revision = version;
        return 0;
    }
    // The template is built without a source, so it holds the unadjusted defaults.
    TargetTemplate defaults;
    if (!targetFamily.empty() &&
        defaults.getString(version, targetfile::kSiliconVersion, targetFamily.c_str(),
                           targetfile::kSiliconIds, id)) {
        revision = version;
        return 0;
    }
    std::vector<std::string> families;
    // When the family list cannot be read, the result is 3, the same as an unknown identifier.
    if (!readCpuFamilies(families)) {
        return 3;
    }
    for (const std::string& candidate : families) {
        if (defaults.getString(version, targetfile::kSiliconVersion, candidate.c_str(),
                               targetfile::kSiliconIds, id)) {
            revision = version;
            family = candidate;
            // Result 4 means the identifier belongs to another family, which is now in family; the
            // caller can compare that with the target's configured family.
            return 4;
        }
    }
    return 3;
}
