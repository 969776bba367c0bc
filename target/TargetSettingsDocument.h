#pragma once

#include "core/XmlDocument.h"

#include <string>

// The settings of one target as read from its target file: root "TargetFile", sections
// "Category", subsections "Option". A missing or malformed file leaves it invalid.
class TargetSettingsDocument : public XmlDocument {
public:
    explicit TargetSettingsDocument(const std::string& path);
    ~TargetSettingsDocument() override;
};
