/*
 * Loads a line-oriented, XML-like settings file into a tree of elements that hold key/value
 * entries, lets callers find, create, walk and change them by a path of up to kMaxDepth names, and
 * writes the tree back in the same line format. load sets an open and close pattern for the root
 * and for each element level, splits the file into lines and hands them to Reader, which
 * recognises each line by its normalised form. Siblings and entries are forward-linked lists whose
 * first node's prev points to itself. The getters keep cursors so that first/next calls continue a
 * walk: one child cursor per path length, and one entry cursor with its key.
 */
#include "core/XmlDocument.h"

#include "core/shared/FileReplace.h"
#include "core/shared/Strings.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returned by the getters when nothing is found; callers and the loops below treat a string that
// starts with '\0' as the end.
const char kEmpty[] = "";

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Compares character by character through tolower; a prefix longer than the text never matches.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::string trimmed(std::string s, const char* set) {
    return trim(s, set);
}

// Removes only spaces; tabs inside the text stay.
std::string withoutBlanks(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

// Form in which lines are tested against the level patterns, and stored keys compared.
std::string normalised(const std::string& s) {
    // Example: "<Baud Rate>" becomes "<BaudRate>", so blanks inside a tag or key do not affect
    // matching.
    return withoutBlanks(trimmed(trimmed(s, " "), "\t"));
}

// The stored key is normalised on every comparison, while the caller normalises the given one only
// once.
bool sameKey(const std::string& stored, const std::string& givenNormalised) {
    return equalsNoCase(normalised(stored), givenNormalised);
}

// Stored names are compared as they stand, not normalised, against a name the caller trimmed of
// spaces.
bool sameElementName(const std::string& stored, const std::string& givenTrimmed) {
    return equalsNoCase(stored, givenTrimmed);
}

// Texts are escaped so that any key, value or name reads back as written: the reader
// finds a key up to ">", a value up to "</" and a name up to a double quote.
// Every "&" is escaped, unlike project/model/XmlElementText: only this program reads these files.
std::string escaped(const std::string& text, bool inName, bool inKey) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '"':
            // In names, escaping the quote lets nameOf's search for the closing quote stop at the
            // real end. In keys, it keeps an entry line from looking like an element line to
            // isOpen. Values keep the quote.
            out += (inName || inKey) ? "&quot;" : "\"";
            break;
        case '=':
            // A key holding "=" could pass for an element line.
            out += inKey ? "&#61;" : "=";
            break;
        case '/':
        case '!':
            // A key may not start like a close line or a comment (blanks do not count).
            if (inKey && text.find_first_not_of(" \t") == i) {
                out += c == '/' ? "&#47;" : "&#33;";
            } else {
                out += c;
            }
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// Code points below 0x100 go out as one byte; larger ones get the two-, three- or four-byte UTF-8
// form. Example: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x100) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the five named references and numeric ones; anything else stays as it stands,
// so a bare "&" of a hand-written file survives.
std::string unescaped(const std::string& text) {
    // Text without '&' needs no decoding.
    if (text.find('&') == std::string::npos) {
        return text;
    }
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        bool done = false;
        for (const auto& named : kNamed) {
            // When '&' is the last character, compare starts at the size and sees an empty tail,
            // so no name matches and the '&' is kept.
            if (text.compare(i + 1, std::char_traits<char>::length(named.name), named.name) == 0) {
                out += named.c;
                // Leaves i on the ';'; the loop's ++i then steps past it.
                i += std::char_traits<char>::length(named.name);
                done = true;
                break;
            }
        }
        // The numeric form needs at least two characters after '&'. Example: "&#x41;" gives 'A',
        // and "&#10;" gives a line feed.
        if (!done && i + 2 < text.size() && text[i + 1] == '#') {
            std::size_t j = i + 2;
            const bool hex = text[j] == 'x' || text[j] == 'X';
            if (hex) {
                ++j;
            }
            const std::size_t digits = j;
            unsigned long cp = 0;
            // At most eight digits are read, which keeps cp within unsigned long before the range
            // check.
            while (j < text.size() && j - digits < 8 &&
                   (hex ? std::isxdigit(static_cast<unsigned char>(text[j]))
                        : std::isdigit(static_cast<unsigned char>(text[j])))) {
                cp = cp * (hex ? 16 : 10) +
                     static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(text[j]))
                                                    ? text[j] - '0'
                                                    : lower(text[j]) - 'a' + 10);
                ++j;
            }
            // A reference counts only with at least one digit, a closing ';' and a value within
            // Unicode's range, so "&#;" and "&#12" stay as written. i = j leaves i on the ';'.
            if (j > digits && j < text.size() && text[j] == ';' && cp <= 0x10FFFF) {
                appendUtf8(out, cp);
                i = j;
                done = true;
            }
        }
        // The '&' is kept and the loop copies the characters after it one by one.
        if (!done) {
            out += '&';
        }
    }
    return out;
}

// Skips leading whitespace and an optional "0x", reads hex digits up to the first other character,
// and saturates at 0xFFFFFFFF. Examples: " 0x1F" gives 31, "12g" gives 18, "zz" gives 0, and the
// nine digits "100000000" give 0xFFFFFFFF.
std::uint32_t hexValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    // The prefix is skipped only when a hex digit follows it, so "0x" alone reads as the digit 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        i += 2;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = lower(text[i]);
        value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        // value is 64-bit and checked after every digit, so it cannot wrap before the clamp.
        if (value > 0xFFFFFFFFu) {
            return 0xFFFFFFFFu;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// Appends the file's bytes to text. It fails when the file cannot be opened, is not a regular
// file, or a read fails other than by EINTR; text may then hold a partial read.
bool readWholeFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A result of 0 is end of file and counts as success; a negative result is a failure.
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

} // namespace

// Reads the lines of one file with the scans of the line format.
class XmlDocument::Reader {
public:
    // Reads the lines once, moving forward from m_pos; the level patterns come from the document
    // being loaded.
    Reader(XmlDocument& doc, std::vector<std::string> lines)
        : m_doc(doc), m_lines(std::move(lines)) {}

    // Leaves m_pos just past the first line equal to "<root>", ignoring case. The raw line is
    // compared, not the normalised one, so blanks around the root tag leave it unfound.
    bool findRoot() {
        while (m_pos < m_lines.size()) {
            if (equalsNoCase(m_lines[m_pos++], m_doc.m_levelOpen[0])) {
                return true;
            }
        }
        return false;
    }

    // Entries and children are read in separate passes over the same lines. readEntries skips
    // child elements; then m_pos returns to the mark and scan looks for the first level-1 open
    // line before the root's close.
    void readRoot() {
        const std::size_t mark = m_pos;
        readEntries(m_doc.m_root, 0);
        m_pos = mark;
        std::string line;
        // An m_depth of 0 means no element levels, so only the root's entries are kept.
        if (m_doc.m_depth >= 1 && scan(Match{true, 1}, Match{false, 0}, 0, &line)) {
            readElements(m_doc.m_root, 1, line);
        }
    }

private:
    struct Match {
        bool open;
        int level;
    };

    static bool isComment(const std::string& n) { return n.compare(0, 2, "<!") == 0; }

    bool isOpen(const std::string& n, int level) const {
        const std::string& text = m_doc.m_levelOpen[level];
        if (!startsWithNoCase(n, text)) {
            return false;
        }
        // "<tag>" or "<tag name = ...>"; an entry whose key merely starts with the tag is not
        // an element.
        const std::string rest = n.substr(text.size());
        // Example for tag "Device": "<Devicename=\"Main\">" is an open line because its head holds
        // '='. The entry "<DeviceId>5</DeviceId>" is not, because its head is "Id".
        if (rest.empty() || rest == ">") {
            return true;
        }
        const std::string head = rest.substr(0, rest.find('>'));
        return !head.empty() && head.find_first_of("=\"") != std::string::npos;
    }

    // Only the prefix is tested, so anything after "</tag>" on the line is ignored.
    bool isClose(const std::string& n, int level) const {
        return startsWithNoCase(n, m_doc.m_levelClose[level]);
    }

    bool matches(const std::string& n, const Match& m) const {
        return m.open ? isOpen(n, m.level) : isClose(n, m.level);
    }

    // Leaves m_pos just past the first line matching target and returns true. Returns false when
    // it meets stop first or runs out of lines. level is that of the element being scanned inside;
    // found, when given, receives the raw line.
    bool scan(const Match& target, const Match& stop, int level, std::string* found) {
        while (m_pos < m_lines.size()) {
            const std::string& line = m_lines[m_pos++];
            const std::string n = normalised(line);
            if (n.empty() || isComment(n)) {
                continue;
            }
            // An element two levels down is skipped whole, so that its lines cannot pass for
            // the close or open line looked for.
            if (level + 2 <= m_doc.m_depth && isOpen(n, level + 2)) {
                // The nested element must end at its own close. Meeting its parent's close first,
                // or the end of the lines, makes the whole scan fail.
                if (!scan(Match{false, level + 2}, Match{false, level + 1}, level + 1, nullptr)) {
                    return false;
                }
            }
            // stop is tested before target, so a line matching both ends the scan with false.
            if (matches(n, stop)) {
                return false;
            }
            if (matches(n, target)) {
                if (found != nullptr) {
                    *found = line;
                }
                return true;
            }
        }
        return false;
    }

    // Appends each entry line of element until its close line, the end, or a line parseEntry
    // rejects. Child elements at level+1 are skipped whole.
    void readEntries(XmlNode* element, int level) {
        for (;;) {
            if (m_pos >= m_lines.size()) {
                return;
            }
            const std::string& line = m_lines[m_pos++];
            // Only a fully empty raw line is skipped here. A line of blanks reaches parseEntry,
            // which rejects it for lacking '<', and so ends the entries.
            if (line.empty()) {
                continue;
            }
            const std::string n = normalised(line);
            if (isClose(n, level)) {
                return;
            }
            if (isComment(n)) {
                continue;
            }
            if (level + 1 <= m_doc.m_depth && isOpen(n, level + 1)) {
                // Skips to the child's close; if this element's own close or the end comes first,
                // its entries end there.
                if (scan(Match{false, level + 1}, Match{false, level}, level, nullptr)) {
                    continue;
                }
                return;
            }
            std::string key;
            std::string value;
            // A line without '<', or one starting with "</", ends the entries.
            if (!parseEntry(line, key, value)) {
                return;
            }
            appendEntry(element, key, value);
        }
    }

    // Reads the element of the line and its following siblings, each with its entries and
    // children.
    void readElements(XmlNode* parent, int level, std::string line) {
        XmlNode* previous = nullptr;
        for (;;) {
            // Each open line becomes a node appended after previous; the first child's prev points
            // to itself, as freeTree and the other list code expect.
            auto* element = new XmlNode;
            element->name = nameOf(line, level);
            if (previous == nullptr) {
                element->prev = element;
                parent->firstChild = element;
            } else {
                element->prev = previous;
                previous->next = element;
            }
            // mark is just past the open line; each of the three passes below starts from it.
            const std::size_t mark = m_pos;
            readEntries(element, level);
            m_pos = mark;
            std::string childLine;
            if (level < m_doc.m_depth &&
                scan(Match{true, level + 1}, Match{false, level}, level, &childLine)) {
                readElements(element, level + 1, childLine);
            }
            m_pos = mark;
            // Scanning at the parent's level skips this element's children whole, since they sit
            // two levels below the parent, so they cannot be taken for a sibling. The parent's
            // close ends the siblings.
            if (!scan(Match{true, level}, Match{false, level - 1}, level - 1, &line)) {
                return;
            }
            previous = element;
        }
    }

    // The name is the unescaped text between the first two double quotes after '<'. Example:
    // "<Device name =\"Main\">" gives "Main". With no quote the name is the level's tag, which
    // matches how writeElement writes bare "<tag>" lines. With one quote it is the rest of the
    // line, trimmed.
    std::string nameOf(const std::string& line, int level) const {
        const std::size_t lt = line.find('<');
        const std::size_t open = line.find('"', lt == std::string::npos ? 0 : lt);
        if (open == std::string::npos) {
            return m_doc.m_levelTag[level];
        }
        const std::size_t close = line.find('"', open + 1);
        if (close == std::string::npos) {
            return unescaped(trimmed(line.substr(open + 1), " \t"));
        }
        return unescaped(line.substr(open + 1, close - open - 1));
    }

    // "<key>value</key>". The value ends at its own close tag (or the last "</"), so a
    // value holding "/" or "<" still reads whole.
    static bool parseEntry(const std::string& line, std::string& key, std::string& value) {
        const std::size_t lt = line.find('<');
        if (lt == std::string::npos || (lt + 1 < line.size() && line[lt + 1] == '/')) {
            return false;
        }
        const std::size_t gt = line.find('>', lt + 1);
        if (gt == std::string::npos) {
            // With no '>', the whole rest of the line is the key and the value is empty.
            key = unescaped(trimmed(line.substr(lt + 1), " \t"));
            value.clear();
            return true;
        }
        const std::string rawKey = line.substr(lt + 1, gt - lt - 1);
        key = unescaped(rawKey);
        const std::size_t start = gt + 1;
        // The close tag is searched with the raw, still-escaped key, the form the writer produces.
        // Example: "<Key>a</b</Key>" gives the value "a</b".
        std::size_t end = line.find("</" + rawKey + ">", start);
        if (end == std::string::npos) {
            end = line.rfind("</");
            // A "</" inside the key cannot end the value; the value then runs to the end of the
            // line, trimmed.
            if (end != std::string::npos && end < start) {
                end = std::string::npos;
            }
        }
        if (end == std::string::npos) {
            value = unescaped(trimmed(line.substr(start), " \t"));
        } else {
            value = unescaped(line.substr(start, end - start));
        }
        return true;
    }

    XmlDocument& m_doc;
    std::vector<std::string> m_lines;
    std::size_t m_pos = 0;
};

XmlDocument::~XmlDocument() {
    freeTree(m_root);
}

// Frees first, each sibling after it, their entries and, recursively, their children.
void XmlDocument::freeTree(XmlNode* first) {
    if (first == nullptr) {
        return;
    }
    XmlNode* last = first;
    while (last->next != nullptr) {
        last = last->next;
    }
    // From the last sibling back to the first.
    for (XmlNode* node = last;;) {
        // The walk back stops at first by identity, because the first sibling's prev points to
        // itself rather than to null.
        XmlNode* previous = node == first ? nullptr : node->prev;
        for (XmlAttribute* a = node->attributes; a != nullptr;) {
            XmlAttribute* next = a->next;
            delete a;
            a = next;
        }
        freeTree(node->firstChild);
        delete node;
        if (previous == nullptr) {
            break;
        }
        node = previous;
    }
}

// Sets the level patterns, replaces the tree with an empty root, and resets the cursors, file
// name, flags and message before reading. On failure the document keeps the empty root, m_valid
// stays false and m_message holds kLoadFailedMessage.
void XmlDocument::load(const char* path, const char* rootTag, const char* tag1, const char* tag2,
                       const char* tag3, const char* tag4, const char* tag5) {
    const char* tags[kMaxDepth] = {tag1, tag2, tag3, tag4, tag5};
    const std::string root = rootTag != nullptr ? rootTag : "";
    m_levelTag[0] = root;
    m_levelOpen[0] = "<" + root + ">";
    m_levelClose[0] = "</" + root + ">";
    m_depth = 0;
    // Tags after the first null are ignored. Example: ("Config", "Device", "Port", nullptr) gives
    // m_depth 2, the open patterns "<Config>", "<Device" and "<Port", and the close pattern
    // "</Port>" for level 2.
    for (int level = 1; level <= kMaxDepth && tags[level - 1] != nullptr; ++level) {
        const std::string tag = tags[level - 1];
        m_levelTag[level] = tag;
        // Element open patterns have no '>' because element lines may carry a name after the tag;
        // blanks are removed to match normalised lines.
        m_levelOpen[level] = "<" + withoutBlanks(tag);
        m_levelClose[level] = "</" + withoutBlanks(tag) + ">";
        m_depth = level;
    }

    freeTree(m_root);
    m_root = new XmlNode;
    // An empty root whose prev points to itself, like every first node.
    m_root->prev = m_root;
    // The cursors pointed into the freed tree and must not outlive it.
    for (auto& cursor : m_childCursor) {
        cursor = nullptr;
    }
    m_attributeCursor = nullptr;
    m_cursorKey.clear();
    m_fileName = path != nullptr ? path : "";
    m_valid = false;
    m_modified = false;
    m_message.clear();

    std::string text;
    const bool opened = readWholeFile(m_fileName, text);
    // A document keeps the line breaks it was written with.
    const std::size_t firstBreak = text.find('\n');
    m_crlf = firstBreak != std::string::npos && firstBreak > 0 && text[firstBreak - 1] == '\r';
    Reader reader(*this, splitLines(text));
    // An unreadable file and a missing root line both fail the load.
    if (!opened || !reader.findRoot()) {
        m_message = kLoadFailedMessage;
        return;
    }
    reader.readRoot();
    m_valid = true;
}

// Root entries are written without indent and each element through writeElement at level 1; the
// root close gets no line break after it.
void XmlDocument::write(std::string& out) const {
    out += m_levelOpen[0];
    out += eol();
    for (const XmlAttribute* a = m_root->attributes; a != nullptr; a = a->next) {
        out += "<" + escaped(a->name, false, true) + ">" + escaped(a->value, false, false) + "</" +
               escaped(a->name, false, true) + ">" + eol();
    }
    for (const XmlNode* child = m_root->firstChild; child != nullptr; child = child->next) {
        writeElement(out, child, 1);
    }
    out += m_levelClose[0];
}

void XmlDocument::writeElement(std::string& out, const XmlNode* element, int level) const {
    // Levels beyond kMaxDepth reuse the deepest tag.
    const std::string& tag = m_levelTag[level <= kMaxDepth ? level : kMaxDepth];
    // Example indents: level 1 opens at 6 spaces with entries at 3, level 2 opens at 6 with
    // entries at 9, and level 3 opens at 9 with entries at 12. The reader ignores indent because
    // normalising removes it.
    const int openIndent = level == 1 ? 2 : level;
    const int entryIndent = level == 1 ? 1 : level + 1;
    out.append(static_cast<std::size_t>(openIndent) * 3, ' ');
    // Level-1 elements always carry a name. Deeper ones whose name equalsNoCase their tag are
    // written bare, and nameOf reads that back as the tag.
    if (level == 1) {
        out += "<" + tag + " name =\"" + escaped(element->name, true, false) + "\">" + eol();
    } else if (equalsNoCase(element->name, tag)) {
        out += "<" + tag + ">" + eol();
    } else {
        out += "<" + tag + " name = \"" + escaped(element->name, true, false) + "\">" + eol();
    }
    for (const XmlAttribute* a = element->attributes; a != nullptr; a = a->next) {
        out.append(static_cast<std::size_t>(entryIndent) * 3, ' ');
        out += "<" + escaped(a->name, false, true) + ">" + escaped(a->value, false, false) + "</" +
               escaped(a->name, false, true) + ">" + eol();
    }
    for (const XmlNode* child = element->firstChild; child != nullptr; child = child->next) {
        writeElement(out, child, level + 1);
    }
    out.append(static_cast<std::size_t>(openIndent) * 3, ' ');
    // "</tag >" normalises to the close pattern "</tag>".
    out += "</" + tag + " >" + eol();
}

// Writes to path, or to the loaded file name when path is null, and fails without a root or a
// target. m_modified is cleared only after replaceFileContents succeeds.
bool XmlDocument::save(const char* path) {
    const std::string target = path != nullptr ? std::string(path) : m_fileName;
    if (m_root == nullptr || target.empty()) {
        return false;
    }
    std::string text;
    write(text);
    if (!replaceFileContents(target, text)) {
        return false;
    }
    m_modified = false;
    return true;
}

// Counts the leading non-null names and ignores any after the first null. Example: ("A", nullptr,
// "C") gives a count of 1.
XmlDocument::Path XmlDocument::makePath(const char* p1, const char* p2, const char* p3,
                                        const char* p4, const char* p5) {
    Path path{{p1, p2, p3, p4, p5}, 0};
    while (path.count < kMaxDepth && path.names[path.count] != nullptr) {
        ++path.count;
    }
    return path;
}

// Follows the path from the root, taking at each step the first child whose stored name matches
// the path name trimmed of spaces. A count of 0 gives the root, and any missing step gives null.
XmlNode* XmlDocument::find(const Path& path) const {
    XmlNode* element = m_root;
    for (int i = 0; i < path.count && element != nullptr; ++i) {
        const std::string wanted = trimmed(path.names[i], " ");
        XmlNode* child = element->firstChild;
        while (child != nullptr && !sameElementName(child->name, wanted)) {
            child = child->next;
        }
        element = child;
    }
    return element;
}

// Returns the first entry of element whose normalised key matches key with its spaces removed, or
// null for a null element.
XmlAttribute* XmlDocument::findEntry(XmlNode* element, const std::string& key) const {
    if (element == nullptr) {
        return nullptr;
    }
    const std::string wanted = withoutBlanks(key);
    for (XmlAttribute* a = element->attributes; a != nullptr; a = a->next) {
        if (sameKey(a->name, wanted)) {
            return a;
        }
    }
    return nullptr;
}

// Appends at the end without checking for an equal key, so one key may hold several entries in
// file order; getAttributeValues reads them in that order.
void XmlDocument::appendEntry(XmlNode* element, const std::string& key, const std::string& value) {
    auto* entry = new XmlAttribute;
    entry->name = key;
    entry->value = value;
    if (element->attributes == nullptr) {
        entry->prev = entry;
        element->attributes = entry;
        return;
    }
    XmlAttribute* last = element->attributes;
    while (last->next != nullptr) {
        last = last->next;
    }
    entry->prev = last;
    last->next = entry;
}

void XmlDocument::freeEntries(XmlNode* element) {
    for (XmlAttribute* a = element->attributes; a != nullptr;) {
        XmlAttribute* next = a->next;
        if (a == m_attributeCursor) {
            // A walk must not continue into removed entries.
            m_attributeCursor = nullptr;
        }
        delete a;
        a = next;
    }
    element->attributes = nullptr;
}

XmlNode* XmlDocument::findElement(const char* p1, const char* p2, const char* p3, const char* p4,
                                  const char* p5) const {
    return find(makePath(p1, p2, p3, p4, p5));
}

// Creates each missing element along the path, top down, each as the last child of its parent;
// names past m_depth are not created. Returns false only when the document has no levels or no
// root. Example: with A present, ("A","B","C") creates B under A and then C under B.
bool XmlDocument::createElement(const char* p1, const char* p2, const char* p3, const char* p4,
                                const char* p5) {
    if (m_depth == 0 || m_root == nullptr) {
        return false;
    }
    const Path path = makePath(p1, p2, p3, p4, p5);
    for (int k = 1; k <= path.count && k <= m_depth; ++k) {
        Path prefix{{}, k};
        for (int i = 0; i < k; ++i) {
            prefix.names[i] = path.names[i];
        }
        if (find(prefix) != nullptr) {
            continue;
        }
        // One name shorter gives the parent, which an earlier round found or created.
        --prefix.count;
        XmlNode* parent = find(prefix);
        if (parent == nullptr) {
            break;
        }
        auto* element = new XmlNode;
        // The name is stored as given, untrimmed.
        element->name = path.names[k - 1];
        if (parent->firstChild == nullptr) {
            element->prev = element;
            parent->firstChild = element;
        } else {
            XmlNode* last = parent->firstChild;
            while (last->next != nullptr) {
                last = last->next;
            }
            element->prev = last;
            last->next = element;
        }
        m_modified = true;
    }
    return true;
}

// Returns the first matching entry's value, or kEmpty. The entry and key become the cursor for
// nextAttributeValue and updateNextAttribute. The pointer refers to the entry's own string, so it
// lasts until that entry changes or is freed.
const char* XmlDocument::getAttribute(const std::string& key, const char* p1, const char* p2,
                                      const char* p3, const char* p4, const char* p5) {
    XmlAttribute* entry = findEntry(find(makePath(p1, p2, p3, p4, p5)), key);
    if (entry == nullptr) {
        return kEmpty;
    }
    m_attributeCursor = entry;
    m_cursorKey = key;
    return entry->value.c_str();
}

bool XmlDocument::updateAttribute(const std::string& value, const std::string& key, const char* p1,
                                  const char* p2, const char* p3, const char* p4, const char* p5) {
    XmlAttribute* entry = findEntry(find(makePath(p1, p2, p3, p4, p5)), key);
    if (entry == nullptr) {
        return false;
    }
    // Only the first entry with the key changes; updateNextAttribute reaches the later ones from
    // this cursor.
    entry->value = trimmed(value, " ");
    m_attributeCursor = entry;
    m_cursorKey = key;
    m_modified = true;
    return true;
}

// Returns null when the path cannot be created, for example when it has more names than m_depth.
XmlNode* XmlDocument::findOrCreate(const char* p1, const char* p2, const char* p3, const char* p4,
                                   const char* p5) {
    const Path path = makePath(p1, p2, p3, p4, p5);
    XmlNode* element = find(path);
    if (element == nullptr) {
        createElement(p1, p2, p3, p4, p5);
        element = find(path);
    }
    return element;
}

bool XmlDocument::addAttribute(const std::string& value, const std::string& key, const char* p1,
                               const char* p2, const char* p3, const char* p4, const char* p5) {
    XmlNode* element = findOrCreate(p1, p2, p3, p4, p5);
    if (element == nullptr) {
        return false;
    }
    // Key and value are trimmed of spaces; an existing entry with an equal key is kept, not
    // replaced.
    appendEntry(element, trimmed(key, " "), trimmed(value, " "));
    m_modified = true;
    return true;
}

bool XmlDocument::clearAttributes(const char* p1, const char* p2, const char* p3, const char* p4,
                                  const char* p5) {
    XmlNode* element = find(makePath(p1, p2, p3, p4, p5));
    if (element == nullptr) {
        return false;
    }
    // Clearing an element that has no entries leaves m_modified unchanged.
    if (element->attributes != nullptr) {
        freeEntries(element);
        m_modified = true;
    }
    return true;
}

int XmlDocument::countAttributes(const std::string& key, const char* p1, const char* p2,
                                 const char* p3, const char* p4, const char* p5) const {
    const XmlNode* element = find(makePath(p1, p2, p3, p4, p5));
    if (element == nullptr) {
        return 0;
    }
    const std::string wanted = withoutBlanks(key);
    int count = 0;
    for (const XmlAttribute* a = element->attributes; a != nullptr; a = a->next) {
        if (sameKey(a->name, wanted)) {
            ++count;
        }
    }
    return count;
}

// Replaces every entry of the element, creating the element if needed, with the map's pairs in its
// iteration order.
bool XmlDocument::setAttributes(const StringMap& values, const char* p1, const char* p2,
                                const char* p3, const char* p4, const char* p5) {
    XmlNode* element = findOrCreate(p1, p2, p3, p4, p5);
    if (element == nullptr) {
        return false;
    }
    freeEntries(element);
    for (const auto& [key, value] : values) {
        appendEntry(element, trimmed(key, " "), trimmed(value, " "));
    }
    m_modified = true;
    return true;
}

// Checks the found element and then each of its following siblings; returns true at the first
// entry with the key and a non-empty value.
bool XmlDocument::hasAttributeFrom(const std::string& key, const char* p1, const char* p2,
                                   const char* p3, const char* p4, const char* p5) const {
    const std::string wanted = withoutBlanks(key);
    for (const XmlNode* element = find(makePath(p1, p2, p3, p4, p5)); element != nullptr;
         element = element->next) {
        for (const XmlAttribute* a = element->attributes; a != nullptr; a = a->next) {
            if (sameKey(a->name, wanted) && !a->value.empty()) {
                return true;
            }
        }
    }
    return false;
}

// Child cursors are kept one per path length, so a walk over the children of a two-name path lives
// in m_childCursor[2]. Walks at different depths do not disturb each other, but walks at the same
// depth share one cursor.
const char* XmlDocument::firstChildName(const char* p1, const char* p2, const char* p3,
                                        const char* p4, const char* p5) {
    const Path path = makePath(p1, p2, p3, p4, p5);
    const XmlNode* element = find(path);
    if (element == nullptr || element->firstChild == nullptr) {
        return kEmpty;
    }
    m_childCursor[path.count] = element->firstChild;
    return element->firstChild->name.c_str();
}

const char* XmlDocument::nextChildName(const char* p1, const char* p2, const char* p3,
                                       const char* p4, const char* p5) {
    // Only the path's length picks the cursor; the names are not looked up again.
    XmlNode*& cursor = m_childCursor[makePath(p1, p2, p3, p4, p5).count];
    if (cursor == nullptr || cursor->next == nullptr) {
        return kEmpty;
    }
    cursor = cursor->next;
    return cursor->name.c_str();
}

// On a match, the cursor for this depth moves to that child, so nextChildName continues after it.
bool XmlDocument::hasChild(const std::string& childName, const char* p1, const char* p2,
                           const char* p3, const char* p4, const char* p5) {
    const Path path = makePath(p1, p2, p3, p4, p5);
    const XmlNode* element = find(path);
    if (element == nullptr) {
        return false;
    }
    // Both sides are normalised here, unlike find, which compares stored names as they stand.
    const std::string wanted = normalised(childName);
    for (XmlNode* child = element->firstChild; child != nullptr; child = child->next) {
        if (sameKey(child->name, wanted)) {
            m_childCursor[path.count] = child;
            return true;
        }
    }
    return false;
}

bool XmlDocument::getChildNames(StringList& names, const char* p1, const char* p2, const char* p3,
                                const char* p4, const char* p5) {
    names.clear();
    // The walk ends at the first name that comes back empty.
    for (const char* name = firstChildName(p1, p2, p3, p4, p5); *name != '\0';
         name = nextChildName(p1, p2, p3, p4, p5)) {
        names.emplace_back(name);
    }
    return !names.empty();
}

// Starts a walk over entries of every key. The cursor goes to the first entry and its name is
// copied to m_cursorKey; the returned pointer refers to that copy until the next cursor call. An
// element without entries clears the cursor.
const char* XmlDocument::firstAttributeName(const char* p1, const char* p2, const char* p3,
                                            const char* p4, const char* p5) {
    const XmlNode* element = find(makePath(p1, p2, p3, p4, p5));
    if (element == nullptr || element->attributes == nullptr) {
        m_attributeCursor = nullptr;
        return kEmpty;
    }
    m_attributeCursor = element->attributes;
    m_cursorKey = m_attributeCursor->name;
    return m_cursorKey.c_str();
}

bool XmlDocument::firstAttribute(std::string& key, std::string& value, const char* p1,
                                 const char* p2, const char* p3, const char* p4, const char* p5) {
    // Called for the cursor it sets; the returned name is not needed.
    firstAttributeName(p1, p2, p3, p4, p5);
    if (m_attributeCursor == nullptr) {
        return false;
    }
    key = m_attributeCursor->name;
    value = m_attributeCursor->value;
    return true;
}

// Steps to the next entry whatever its key, unlike nextAttributeValue, which skips ahead to the
// next entry with m_cursorKey.
const char* XmlDocument::nextAttributeName() {
    if (m_attributeCursor == nullptr) {
        return kEmpty;
    }
    m_attributeCursor = m_attributeCursor->next;
    if (m_attributeCursor == nullptr) {
        return kEmpty;
    }
    m_cursorKey = m_attributeCursor->name;
    return m_cursorKey.c_str();
}

bool XmlDocument::nextAttribute(std::string& key, std::string& value) {
    nextAttributeName();
    if (m_attributeCursor == nullptr) {
        return false;
    }
    key = m_attributeCursor->name;
    value = m_attributeCursor->value;
    return true;
}

bool XmlDocument::getAttributeNames(StringList& names, const char* p1, const char* p2,
                                    const char* p3, const char* p4, const char* p5) {
    names.clear();
    for (const char* name = firstAttributeName(p1, p2, p3, p4, p5); *name != '\0';
         name = nextAttributeName()) {
        names.emplace_back(name);
    }
    return !names.empty();
}

// Continues a getAttribute walk to the next entry after the cursor with the same key. At the end
// the cursor is cleared, so later calls return kEmpty.
const char* XmlDocument::nextAttributeValue() {
    if (m_attributeCursor == nullptr) {
        return kEmpty;
    }
    const std::string wanted = withoutBlanks(m_cursorKey);
    for (XmlAttribute* a = m_attributeCursor->next; a != nullptr; a = a->next) {
        if (sameKey(a->name, wanted)) {
            m_attributeCursor = a;
            return a->value.c_str();
        }
    }
    m_attributeCursor = nullptr;
    return kEmpty;
}

// Works like nextAttributeValue but sets the found entry's value, trimmed of spaces. Example:
// after updateAttribute matches the first of three Port entries, two calls update the second and
// third, and a third call returns false.
bool XmlDocument::updateNextAttribute(const std::string& value) {
    if (m_attributeCursor == nullptr) {
        return false;
    }
    const std::string wanted = withoutBlanks(m_cursorKey);
    for (XmlAttribute* a = m_attributeCursor->next; a != nullptr; a = a->next) {
        if (sameKey(a->name, wanted)) {
            m_attributeCursor = a;
            a->value = trimmed(value, " ");
            m_modified = true;
            return true;
        }
    }
    m_attributeCursor = nullptr;
    return false;
}

bool XmlDocument::getAttributeValues(StringList& values, const std::string& key, const char* p1,
                                     const char* p2, const char* p3, const char* p4,
                                     const char* p5) {
    values.clear();
    // The first value comes from getAttribute and the rest from nextAttributeValue. An empty value
    // reads like kEmpty and ends the list.
    for (const char* value = getAttribute(key, p1, p2, p3, p4, p5); *value != '\0';
         value = nextAttributeValue()) {
        values.emplace_back(value);
    }
    return !values.empty();
}

bool XmlDocument::getHexValues(HexList& values, const std::string& key, const char* p1,
                               const char* p2, const char* p3, const char* p4, const char* p5) {
    values.clear();
    StringList texts;
    getAttributeValues(texts, key, p1, p2, p3, p4, p5);
    for (const std::string& text : texts) {
        // Text without leading hex digits gives 0.
        values.push_back(hexValue(text));
    }
    return !values.empty();
}

// Adds every entry of the element to values without clearing it first; returns false when the
// element is missing or has no entries.
bool XmlDocument::getAttributeMap(StringMap& values, const char* p1, const char* p2, const char* p3,
                                  const char* p4, const char* p5) const {
    const XmlNode* element = find(makePath(p1, p2, p3, p4, p5));
    if (element == nullptr || element->attributes == nullptr) {
        return false;
    }
    for (const XmlAttribute* a = element->attributes; a != nullptr; a = a->next) {
        values.emplace(a->name, a->value);
    }
    return true;
}
