#pragma once

#include <memory>
#include <string>

class Configuration;
class Project;

// Reader and writer of one project-document format.
class IProjectPersister {
public:
    virtual ~IProjectPersister() = default;
    // With its leading point.
    virtual std::string getExtension() const = 0;
    virtual bool canLoad(const std::string& path) const = 0;
    virtual bool load(Project& project, const std::string& path) = 0;
    virtual bool save(Project& project, const std::string& path) = 0;
    virtual std::string getDescription(const std::string& path) const = 0;
    virtual std::unique_ptr<IProjectPersister> clone() const = 0;
};

// The project document: one element per line, CR LF line ends, no declaration and no
// line end after the closing root tag. Values are escaped by the element writers, so
// every value reads back as written.
class XmlProjectPersister : public IProjectPersister {
public:
    static constexpr const char* kExtension = ".vexaproj";
    static constexpr const char* kModifiedBy = "{{build_number}}";

    std::string getExtension() const override { return kExtension; }
    // The file (or the file with the extension appended) starts with a "project" root
    // carrying the four attributes.
    bool canLoad(const std::string& path) const override;
    bool load(Project& project, const std::string& path) override;
    // Writes the project's own file: the whole text into a temporary file of the same
    // folder, which then replaces the old document. On failure the old file is untouched.
    bool save(Project& project, const std::string& path) override;
    std::string getDescription(const std::string& /*path*/) const override { return std::string(); }
    std::unique_ptr<IProjectPersister> clone() const override;

    // The document's bytes, as save writes them. False when an element refuses (the
    // message is posted).
    static bool buildDocument(const Project& project, std::string& bytes);

    bool readConfigurations(Project& project, const std::string& elementText,
                            const std::string& modifiedBy);
    // The configuration gets the tools and options of the project's option defaults with
    // the values it was read with. Tools and options the defaults lack are kept as read.
    bool mergeOptionDefaults(Configuration& configuration, const Project& project);
};

// Null when none can be made.
std::unique_ptr<IProjectPersister> createDefaultPersister();
