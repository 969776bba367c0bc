#pragma once

#include <string>

// Base of every element of the project document. write appends the element's lines to
// out; read fills the element from the text of its own element, from the "<" of its start
// tag to the ">" of its end tag. The context is the document's "modified-by" text, which
// the document reader hands to every element reader.
class ProjectElement {
public:
    virtual ~ProjectElement() = default;
    virtual bool write(std::string& out) const = 0;
    virtual bool read(const std::string& elementText, const std::string& context) = 0;

protected:
    ProjectElement() = default;
    ProjectElement(const ProjectElement&) = default;
    ProjectElement& operator=(const ProjectElement&) = default;
};
