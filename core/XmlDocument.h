#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One key/value entry of an element. The first entry's prev points to itself.
struct XmlAttribute {
    std::string name;
    std::string value;
    XmlAttribute* next = nullptr;
    XmlAttribute* prev = nullptr;
};

// One element. The root and the first child of an element have prev pointing to themselves.
struct XmlNode {
    XmlNode* prev = nullptr;
    XmlNode* next = nullptr;
    XmlNode* firstChild = nullptr;
    std::string name;
    XmlAttribute* attributes = nullptr;
};

// Base of the line-oriented XML documents (target files, default target configurations,
// flash-device databases): one root element, up to five levels below it with one tag per
// level, and an ordered list of key/value entries per element, one entry a line.
// It is not a general XML parser.
//
// Operations that take a tag path take up to five element names as their last arguments;
// the path ends at the first null. No names means the root. Returned texts point into the
// tree (or the entry cursor's key) and stay valid until that entry or cursor changes; a
// text that is not found is returned as "", never as null. Nothing throws or reports.
class XmlDocument {
public:
    static constexpr int kMaxDepth = 5;
    static constexpr const char* kLoadFailedMessage = "File Not found or Invalid Format";

    using StringList = std::vector<std::string>;
    using StringMap = std::map<std::string, std::string>;
    using HexList = std::vector<std::uint32_t>;

    virtual ~XmlDocument() = 0;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Writes the tree to path (null: the file that was loaded). The text goes to a temporary
    // file in the same folder that is then renamed over the old one, so a failed write
    // keeps the old file; false then, and the modified flag stays set.
    bool save(const char* path = nullptr);

    bool isValid() const { return m_valid; }
    void setValid(bool valid) { m_valid = valid; }
    // Set by every change of the tree, cleared by a successful save.
    bool isModified() const { return m_modified; }
    const std::string& message() const { return m_message; }
    const std::string& fileName() const { return m_fileName; }
    int depth() const { return m_depth; }

    // Elements
    XmlNode* findElement(const char* p1 = nullptr, const char* p2 = nullptr,
                         const char* p3 = nullptr, const char* p4 = nullptr,
                         const char* p5 = nullptr) const;
    bool createElement(const char* p1 = nullptr, const char* p2 = nullptr, const char* p3 = nullptr,
                       const char* p4 = nullptr, const char* p5 = nullptr);

    // Entries of the element at a path
    const char* getAttribute(const std::string& key, const char* p1 = nullptr,
                             const char* p2 = nullptr, const char* p3 = nullptr,
                             const char* p4 = nullptr, const char* p5 = nullptr);
    bool updateAttribute(const std::string& value, const std::string& key, const char* p1 = nullptr,
                         const char* p2 = nullptr, const char* p3 = nullptr,
                         const char* p4 = nullptr, const char* p5 = nullptr);
    bool addAttribute(const std::string& value, const std::string& key, const char* p1 = nullptr,
                      const char* p2 = nullptr, const char* p3 = nullptr, const char* p4 = nullptr,
                      const char* p5 = nullptr);
    bool clearAttributes(const char* p1 = nullptr, const char* p2 = nullptr,
                         const char* p3 = nullptr, const char* p4 = nullptr,
                         const char* p5 = nullptr);
    int countAttributes(const std::string& key, const char* p1 = nullptr, const char* p2 = nullptr,
                        const char* p3 = nullptr, const char* p4 = nullptr,
                        const char* p5 = nullptr) const;
    bool setAttributes(const StringMap& values, const char* p1 = nullptr, const char* p2 = nullptr,
                       const char* p3 = nullptr, const char* p4 = nullptr,
                       const char* p5 = nullptr);
    bool hasAttributeFrom(const std::string& key, const char* p1 = nullptr,
                          const char* p2 = nullptr, const char* p3 = nullptr,
                          const char* p4 = nullptr, const char* p5 = nullptr) const;

    // Child cursor: one per path depth
    const char* firstChildName(const char* p1 = nullptr, const char* p2 = nullptr,
                               const char* p3 = nullptr, const char* p4 = nullptr,
                               const char* p5 = nullptr);
    const char* nextChildName(const char* p1 = nullptr, const char* p2 = nullptr,
                              const char* p3 = nullptr, const char* p4 = nullptr,
                              const char* p5 = nullptr);
    bool hasChild(const std::string& childName, const char* p1 = nullptr, const char* p2 = nullptr,
                  const char* p3 = nullptr, const char* p4 = nullptr, const char* p5 = nullptr);
    bool getChildNames(StringList& names, const char* p1 = nullptr, const char* p2 = nullptr,
                       const char* p3 = nullptr, const char* p4 = nullptr,
                       const char* p5 = nullptr);

    // Entry cursor: one for the whole document
    const char* firstAttributeName(const char* p1 = nullptr, const char* p2 = nullptr,
                                   const char* p3 = nullptr, const char* p4 = nullptr,
                                   const char* p5 = nullptr);
    bool firstAttribute(std::string& key, std::string& value, const char* p1 = nullptr,
                        const char* p2 = nullptr, const char* p3 = nullptr,
                        const char* p4 = nullptr, const char* p5 = nullptr);
    const char* nextAttributeName();
    bool nextAttribute(std::string& key, std::string& value);
    bool getAttributeNames(StringList& names, const char* p1 = nullptr, const char* p2 = nullptr,
                           const char* p3 = nullptr, const char* p4 = nullptr,
                           const char* p5 = nullptr);
    const char* nextAttributeValue();
    bool updateNextAttribute(const std::string& value);

    // Lists of values
    bool getAttributeValues(StringList& values, const std::string& key, const char* p1 = nullptr,
                            const char* p2 = nullptr, const char* p3 = nullptr,
                            const char* p4 = nullptr, const char* p5 = nullptr);
    bool getHexValues(HexList& values, const std::string& key, const char* p1 = nullptr,
                      const char* p2 = nullptr, const char* p3 = nullptr, const char* p4 = nullptr,
                      const char* p5 = nullptr);
    bool getAttributeMap(StringMap& values, const char* p1 = nullptr, const char* p2 = nullptr,
                         const char* p3 = nullptr, const char* p4 = nullptr,
                         const char* p5 = nullptr) const;

protected:
    XmlDocument() = default;

    // Called once by the derived document's constructor: the file, the root tag and the tag
    // of each level. A level tag counts only when every tag before it is given.
    void load(const char* path, const char* rootTag, const char* tag1 = nullptr,
              const char* tag2 = nullptr, const char* tag3 = nullptr, const char* tag4 = nullptr,
              const char* tag5 = nullptr);

private:
    class Reader;
    friend class Reader;

    struct Path {
        const char* names[kMaxDepth];
        int count;
    };
    static Path makePath(const char* p1, const char* p2, const char* p3, const char* p4,
                         const char* p5);

    XmlNode* find(const Path& path) const;
    // The element at a path, made first when it is missing; null when it cannot be made.
    XmlNode* findOrCreate(const char* p1, const char* p2, const char* p3, const char* p4,
                          const char* p5);
    XmlAttribute* findEntry(XmlNode* element, const std::string& key) const;
    void freeEntries(XmlNode* element);
    static void appendEntry(XmlNode* element, const std::string& key, const std::string& value);
    static void freeTree(XmlNode* first);
    void write(std::string& out) const;
    void writeElement(std::string& out, const XmlNode* element, int level) const;
    const char* eol() const { return m_crlf ? "\r\n" : "\n"; }

    std::string m_fileName;
    std::string m_levelOpen[kMaxDepth + 1];  // "<root>", then "<tag" per level
    std::string m_levelClose[kMaxDepth + 1]; // "</root>", then "</tag>" per level
    std::string m_levelTag[kMaxDepth + 1];
    std::string m_message;
    int m_depth = 0;
    XmlNode* m_root = nullptr;
    XmlNode* m_childCursor[kMaxDepth + 1] = {};
    XmlAttribute* m_attributeCursor = nullptr;
    std::string m_cursorKey;
    bool m_valid = false;
    bool m_modified = false;
    bool m_crlf = false;
};
