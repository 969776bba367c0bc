/*
 * Reads and writes the project document: a "project" root with type, configuration, created-by and
 * modified-by attributes, then cpu and target elements, then the file, configuration, watch and
 * breakpoint lists, each of which is written and read by its own list object. Saving builds the
 * whole text, converts it to CR LF, and only then replaces the file. Loading reads the path, or
 * the path with the extension added, undoes CR LF, checks the root and its attributes, and hands
 * each known child to its reader with modified-by as context. Configurations are merged over the
 * project's option defaults. Any error is posted to the project messages and stops the load or
 * save.
 */
#include "project/XmlProjectPersister.h"

#include "core/FileName.h"
#include "core/OutputBroker.h"
#include "core/shared/FileReplace.h"
#include "core/shared/Strings.h"
#include "project/Project.h"
#include "project/model/BreakpointList.h"
#include "project/model/Configuration.h"
#include "project/model/FileList.h"
#include "project/model/ProjectServices.h"
#include "project/model/WatchElement.h"
#include "project/model/XmlElementText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kRootTag = "project";
constexpr std::size_t kReadChunk = 20480;
constexpr std::size_t kQuickTestBytes = 2048;

void postError(const std::string& text) {
    postProjectMessage(text, OutputError);
}

// Reads at most limit bytes (0: all of them) of a regular file. False when it cannot be
// opened or read; a folder is not a file.
bool readFile(const std::string& path, std::string& out, std::size_t limit = 0) {
    // The output is cleared first; after a read error it can still hold the bytes read before the
    // error, but false is returned.
    out.clear();
    if (path.empty()) {
        return false;
    }
    // O_CLOEXEC keeps the descriptor out of any process started while the file is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // Opening a folder read-only can succeed, so it is fstat that refuses folders.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    char buffer[kReadChunk];
    bool ok = true;
    while (limit == 0 || out.size() < limit) {
        std::size_t want = sizeof(buffer);
        // Each read asks for no more than is still wanted: with limit 2048 there is one read of
        // 2048 bytes, and short reads loop until the limit or end of file.
        if (limit != 0 && limit - out.size() < want) {
            want = limit - out.size();
        }
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            // An interrupted read is retried rather than treated as a failure.
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
}

// The document is written with CR LF and read back with plain line feeds.
std::string toCrLf(const std::string& text) {
    std::string out;
    // The reservation allows for about one added CR per 16 characters; needing more only costs a
    // reallocation.
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string fromCrLf(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only a CR directly before a LF is dropped: "a\r\nb\r" becomes "a\nb\r".
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        out += bytes[i];
    }
    return out;
}

// The root's children are recognised by name in any case, while the list readers insist
// on their own spelling: the child's tags are given that spelling before it is read.
std::string withElementName(const std::string& elementText, const std::string& name) {
    std::string held;
    const XmlSpan tag = xmlFindTag(elementText, 0, held);
    if (tag.empty() || held == name) {
        return elementText;
    }
    std::string text = elementText;
    // The last "</" plus the name is taken as the end tag, and the first occurrence of the name
    // from the tag onward is taken as the start tag's name. For example, "<Files>..</Files>"
    // becomes "<files>..</files>".
    const std::size_t endTag = text.rfind("</" + held);
    const std::size_t nameAt = text.find(held, tag.position);
    if (endTag != std::string::npos && endTag > nameAt) {
        // The end tag is renamed first: it lies after the start tag, so changing its length leaves
        // nameAt valid.
        text.replace(endTag + 2, held.size(), name);
    }
    if (nameAt != std::string::npos) {
        text.replace(nameAt, held.size(), name);
    }
    return text;
}

// The first text of the element, decoded; false when it has none.
bool firstText(const std::string& elementText, std::string& out) {
    const XmlSpan span = xmlFindText(elementText, 0);
    if (span.empty()) {
        return false;
    }
    out = xmlTextOf(elementText, span);
    return true;
}

} // namespace

std::unique_ptr<IProjectPersister> createDefaultPersister() {
    return std::make_unique<XmlProjectPersister>();
}

// A clone is a fresh default XmlProjectPersister, just as createDefaultPersister returns.
std::unique_ptr<IProjectPersister> XmlProjectPersister::clone() const {
    return std::make_unique<XmlProjectPersister>();
}

bool XmlProjectPersister::canLoad(const std::string& path) const {
    std::string head;
    // The file is tried as given and then with kExtension added, reading only the first
    // kQuickTestBytes.
    if (!readFile(path, head, kQuickTestBytes) &&
        !readFile(path + kExtension, head, kQuickTestBytes)) {
        return false;
    }
    std::string name;
    // The file counts as loadable when its first tag is "project" and carries all four attributes
    // that load requires; the rest of the file is not checked.
    if (xmlFindTag(head, 0, name).empty() || name != kRootTag) {
        return false;
    }
    XmlAttributes attributes;
    if (!xmlParseAttributes(head, 0, attributes)) {
        return false;
    }
    for (const char* required : {"type", "configuration", "created-by", "modified-by"}) {
        if (attributes.count(required) == 0) {
            return false;
        }
    }
    return true;
}

bool XmlProjectPersister::buildDocument(const Project& project, std::string& bytes) {
    std::string text;
    // modified-by is always written as kModifiedBy, while created-by keeps the project's own
    // value.
    text += "<project type=\"" + xmlEncodeAttribute(project.getProjectType()) +
            "\" configuration=\"" + xmlEncodeAttribute(project.getActiveConfigurationName()) +
            "\" created-by=\"" + xmlEncodeAttribute(project.getCreatedBy()) + "\" modified-by=\"" +
            kModifiedBy + "\">\n";
    text += "<cpu>" + xmlEncodeText(project.getCpuName(), "cpu") + "</cpu>\n";
    text += "<target>" + xmlEncodeText(project.getTarget(), "target") + "</target>\n";
    text += "\n";

    // Each list writes into part, which is cleared before the next list. A failing list stops the
    // save before any file is touched.
    std::string part;
    text += "<!-- file information -->\n";
    if (project.getFileList() == nullptr || !project.getFileList()->write(part)) {
        postError("Unable to access file information.  Project save aborted.");
        return false;
    }
    text += part + "\n";

    part.clear();
    text += "<!-- configuration information -->\n";
    if (project.getConfigurationList() == nullptr || !project.getConfigurationList()->write(part)) {
        postError("Unable to access configuration information.  Project save aborted.");
        return false;
    }
    text += part + "\n";

    part.clear();
    text += "<!-- watch information -->\n";
    if (!project.getWatchElementList().write(part)) {
        postError("Unable to access watch information.  Project save aborted.");
        return false;
    }
    text += part;

    part.clear();
    text += "\n<!-- breakpoint information -->\n";
    // The breakpoint singleton is released before the result is checked, so the hold is returned
    // on failure too.
    BreakpointList* breakpoints = BreakpointList::instance();
    const bool written = breakpoints->write(part, &project);
    BreakpointList::release();
    if (!written) {
        postError("Unable to access breakpoint information.  Project save aborted.");
        return false;
    }
    text += part + "\n</project>";

    // Line feeds become CR LF only after the whole text is built.
    bytes = toCrLf(text);
    return true;
}

bool XmlProjectPersister::save(Project& project, const std::string& /*path*/) {
    // The path argument is ignored; the document goes to the project's own file name.
    const std::string file = project.getProjectFile(false);
    std::string bytes;
    if (!buildDocument(project, bytes)) {
        return false;
    }
    if (!replaceFileContents(file, bytes)) {
        postError("Unable to open project file '" + file + "' for writing.");
        return false;
    }
    return true;
}

bool XmlProjectPersister::load(Project& project, const std::string& path) {
    std::string bytes;
    if (readFile(path, bytes)) {
        // A path read as given sets the project file only when none is set yet, while a path read
        // with the extension always sets it. For example, if "demo" is missing and "demo" plus
        // kExtension exists, the latter becomes the project file.
        if (project.getProjectFile().empty()) {
            project.setProjectFile(path);
        }
    } else if (readFile(path + kExtension, bytes)) {
        project.setProjectFile(path + kExtension);
    } else {
        postError("Unable to open project file '" + path + "'.  Project load aborted.");
        return false;
    }
    // CR LF is undone before parsing, so every span below refers to the LF text.
    const std::string text = fromCrLf(bytes);

    std::string rootName;
    const XmlSpan root = xmlFindElement(text, 0, rootName);
    // The first element must be the project root; anything else is refused.
    if (root.empty() || rootName != kRootTag) {
        postError("File '" + path + "' does not represent a valid project.  Project load aborted.");
        return false;
    }
    const std::string rootText = xmlSlice(text, root);

    XmlAttributes attributes;
    if (!xmlParseAttributes(rootText, 0, attributes)) {
        // Unreadable attributes count as none, so the missing-type message is the one that reports
        // them.
        attributes.clear();
    }
    const auto type = attributes.find("type");
    if (type == attributes.end()) {
        postError("Required attribute 'type' missing.  Project load aborted.");
        return false;
    }
    // Type and created-by are stored as soon as they are found, so a later abort leaves them set
    // on the project.
    project.setProjectType(type->second);
    const auto configuration = attributes.find("configuration");
    if (configuration == attributes.end()) {
        postError("Required attribute 'configuration' missing.  Project load aborted.");
        return false;
    }
    const auto createdBy = attributes.find("created-by");
    if (createdBy == attributes.end()) {
        postError("Required attribute 'created-by' missing.  Project load aborted.");
        return false;
    }
    project.setCreatedBy(createdBy->second);
    const auto modifiedBy = attributes.find("modified-by");
    if (modifiedBy == attributes.end()) {
        postError("Required attribute 'modified-by' missing.  Project load aborted.");
        return false;
    }
    if (modifiedBy->second.empty()) {
        postError("Required attribute 'modified-by' contains invalid data.  Project load aborted.");
        return false;
    }
    // The modified-by value is the context that every list reader gets.
    const std::string& context = modifiedBy->second;

    XmlChildren children;
    if (!xmlListChildren(rootText, 0, children) || children.empty()) {
        postError("Required project data missing.  Project load aborted.");
        return false;
    }

    // Children are matched without regard to case and read in document order. Unknown names and
    // text children are skipped, and a cpu or target without text leaves the old value. An abort
    // keeps whatever earlier children already set.
    for (const XmlChild& child : children) {
        const std::string childText = xmlSlice(rootText, child.span);
        std::string value;
        if (equalsNoCase(child.name, "cpu")) {
            if (firstText(childText, value)) {
                project.setCpu(value);
            }
        } else if (equalsNoCase(child.name, "target")) {
            if (firstText(childText, value)) {
                project.setTarget(value);
            }
        } else if (equalsNoCase(child.name, "files")) {
            if (project.getFileList() == nullptr ||
                !project.getFileList()->read(withElementName(childText, "files"), context)) {
                postError("Unable to load file information.  Project load aborted.");
                return false;
            }
        } else if (equalsNoCase(child.name, "configurations")) {
            if (!readConfigurations(project, childText, context)) {
                postError("Unable to load configuration information.  Project load aborted.");
                return false;
            }
        } else if (equalsNoCase(child.name, "watch-elements")) {
            if (!project.getWatchElementList().read(withElementName(childText, "watch-elements"),
                                                    context)) {
                postError("Unable to load watch information.  Project load aborted.");
                return false;
            }
        } else if (equalsNoCase(child.name, "breakpoints")) {
            BreakpointList* breakpoints = BreakpointList::instance();
            const bool read =
                breakpoints->read(withElementName(childText, "breakpoints"), context, &project);
            BreakpointList::release();
            if (!read) {
                postError("Unable to load breakpoint information.  Project load aborted.");
                return false;
            }
        }
    }

    // The active configuration is chosen only after the loop, once the configuration list has been
    // read.
    if (!project.setActiveConfiguration(configuration->second)) {
        // A document naming a configuration it does not hold still opens, on its first one.
        const ConfigurationList* list = project.getConfigurationList();
        // With no configurations, none is made active and the load still succeeds.
        if (list != nullptr && list->size() > 0) {
            const std::string first = list->at(0)->getName();
            postProjectMessage("Configuration '" + configuration->second +
                                   "' not found.  Configuration '" + first + "' made active.",
                               OutputWarning);
            project.setActiveConfiguration(first);
        }
    }
    return true;
}

bool XmlProjectPersister::readConfigurations(Project& project, const std::string& elementText,
                                             const std::string& modifiedBy) {
    // The list is cleared first so that the document replaces the configurations. A failing
    // configuration returns false and leaves the earlier ones in the list.
    ConfigurationList* list = project.getConfigurationList();
    if (list == nullptr) {
        return false;
    }
    list->clear();
    XmlChildren children;
    if (!xmlListChildren(elementText, 0, children)) {
        return false;
    }
    for (const XmlChild& child : children) {
        // Only "configuration" children, in any case, are read; all others are skipped.
        if (!equalsNoCase(child.name, "configuration")) {
            continue;
        }
        Configuration configuration;
        if (!configuration.read(xmlSlice(elementText, child.span), modifiedBy)) {
            return false;
        }
        // Each configuration is merged with the option defaults before it joins the list; the
        // merge's result is not checked here.
        mergeOptionDefaults(configuration, project);
        list->add(configuration);
    }
    return true;
}

bool XmlProjectPersister::mergeOptionDefaults(Configuration& configuration,
                                              const Project& project) {
    // The configuration is copied first because its tool list is overwritten with the defaults
    // next.
    const Configuration asRead(configuration);
    ToolList* tools = configuration.getToolList();
    if (tools == nullptr) {
        return false;
    }
    const ToolList* defaults = project.getOptionDefaults().getToolList();
    if (defaults != nullptr) {
        tools->assign(*defaults);
    } else {
        tools->clear();
    }
    const ToolList* readTools = asRead.getToolList();
    if (readTools == nullptr) {
        return true;
    }
    // Read values are laid over the defaults. A tool the defaults lack is added whole, and a known
    // tool's options are set by name, or added when setting fails. For example, defaults Compiler
    // a=1 b=2 with read b=5 c=3 give a=1 b=5 c=3.
    for (std::size_t i = 0; i < readTools->size(); ++i) {
        const Tool* readTool = readTools->at(i);
        Tool* held = tools->find(readTool->getName());
        if (held == nullptr) {
            tools->add(*readTool);
            continue;
        }
        const OptionList* readOptions = readTool->getOptionList();
        OptionList* heldOptions = held->getOptionList();
        if (readOptions == nullptr || heldOptions == nullptr) {
            continue;
        }
        for (std::size_t j = 0; j < readOptions->size(); ++j) {
            const Option& option = *readOptions->at(j);
            if (!heldOptions->setValueFrom(option.getName(), option)) {
                heldOptions->add(option);
            }
        }
    }
    return true;
}
