/*
 * Loads a target file as XML, naming the root, section and subsection tags it expects.
 */
#include "target/TargetSettingsDocument.h"

#include "target/TargetFile.h"

TargetSettingsDocument::TargetSettingsDocument(const std::string& path) {
    load(path.c_str(), targetfile::kRootTag, targetfile::kSectionTag, targetfile::kSubsectionTag);
}

TargetSettingsDocument::~TargetSettingsDocument() = default;
