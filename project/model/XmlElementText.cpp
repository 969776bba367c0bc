/*
 * Scans project-document text in place, with no tree built. Every query starts with findTagAt,
 * which skips comments and reports a tag's span and where its name ends. xmlFindElement pairs a
 * start tag with the first matching end tag, xmlListChildren cuts the content between them into
 * child elements and trimmed text pieces, and xmlParseAttributes reads name="value" pairs from the
 * tag. Positions are byte offsets held in 32-bit XmlSpans, and the empty span means not found.
 * Encoders and decoders share encodeWithEnds and decodeWithEnds for blanks at either end, and both
 * sides ask readAsReference which "&" needs the "&amp;" escape.
 */
#include "project/model/XmlElementText.h"

#include "core/shared/Strings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

const char* const kXmlTextName = "&text";

namespace {

constexpr std::size_t npos = std::string::npos;

// What findTagAt learns about one tag besides its name.
struct TagInfo {
    XmlSpan span;
    std::size_t nameEnd = 0; // first character after the name as written (slashes included)
};

// Offsets are narrowed to XmlSpan's 32-bit fields.
XmlSpan spanOf(std::size_t position, std::size_t length) {
    return XmlSpan{static_cast<uint32_t>(position), static_cast<uint32_t>(length)};
}

// Finds the first tag at or after start. A "<" followed by "!" is taken as a comment and skipped
// whole, and the scan fails if that comment has no end. A tag must reach its ">" before any
// further "<", so "<a <b>" fails. The name runs from the first non-blank after "<" to the next
// blank, "<" or ">", minus trailing slashes. So "<br/>" gives "br" with nameEnd at the ">", and an
// end tag "</a>" gives "/a".
bool findTagAt(const std::string& text, uint32_t start, std::string& name, TagInfo& info) {
    std::size_t pos = start;
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        if (lt == npos) {
            return false;
        }
        if (lt + 1 < text.size() && text[lt + 1] == '!') {
            const XmlSpan comment = xmlFindComment(text, static_cast<uint32_t>(lt));
            if (comment.empty()) {
                return false;
            }
            pos = std::size_t(comment.position) + comment.length;
            continue;
        }
        const std::size_t gt = text.find('>', lt + 1);
        if (gt == npos) {
            return false;
        }
        const std::size_t nextLt = text.find('<', lt + 1);
        if (nextLt != npos && nextLt < gt) {
            return false;
        }
        std::size_t begin = lt + 1;
        while (begin < gt && text[begin] == ' ') {
            ++begin;
        }
        // begin reaching gt means "<>" or only blanks, so the name is empty.
        std::size_t end = begin < gt ? text.find_first_of(" ><", begin + 1) : begin;
        if (end == npos) {
            end = text.size();
        }
        name = text.substr(begin, end - begin);
        while (!name.empty() && name.back() == '/') {
            name.pop_back();
        }
        info.span = spanOf(lt, gt - lt + 1);
        info.nameEnd = end;
        return true;
    }
    return false;
}

// The position guard keeps a one-character span from looking before its own "<".
bool selfClosing(const std::string& text, const XmlSpan& tag) {
    const std::size_t gt = std::size_t(tag.position) + tag.length - 1;
    return gt > tag.position && text[gt - 1] == '/';
}

// Adds text[begin, end) as a text child after stripping the characters of trimSet from both ends;
// a piece that strips to nothing is dropped.
void appendText(XmlChildren& children, const std::string& text, std::size_t begin, std::size_t end,
                const char* trimSet) {
    while (begin < end && std::strchr(trimSet, text[begin]) != nullptr) {
        ++begin;
    }
    while (end > begin && std::strchr(trimSet, text[end - 1]) != nullptr) {
        --end;
    }
    if (end > begin) {
        children.push_back({kXmlTextName, spanOf(begin, end - begin)});
    }
}

const char* const kBlankRef = "&#32;";
const char* const kSlashRef = "&#47;";

// Blanks at either end would be trimmed by the reader, so they are written as references.
// inner turns the characters between them.
template <typename Inner> std::string encodeWithEnds(const std::string& value, Inner inner) {
    const std::size_t first = value.find_first_not_of(' ');
    // All blanks, or empty: each blank becomes a reference and an empty value stays empty, e.g. "
    // " gives "&#32;&#32;".
    if (first == npos) {
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += kBlankRef;
        }
        return out;
    }
    const std::size_t last = value.find_last_not_of(' ');
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < first; ++i) {
        out += kBlankRef;
    }
    // For " a b " the output is "&#32;", then inner's encoding of "a b", then "&#32;".
    inner(value, first, last + 1, out);
    for (std::size_t i = last + 1; i < value.size(); ++i) {
        out += kBlankRef;
    }
    return out;
}

// The runs of blank references at either end, turned back into blanks; inner decodes the
// text between them.
template <typename Inner> std::string decodeWithEnds(const std::string& text, Inner inner) {
    const std::size_t refLength = std::strlen(kBlankRef);
    std::size_t begin = 0;
    std::size_t leading = 0;
    // Counts whole references from the front; "&#32;&#32;x" gives leading 2 and begin 10.
    while (text.compare(begin, refLength, kBlankRef) == 0) {
        begin += refLength;
        ++leading;
    }
    std::size_t end = text.size();
    std::size_t trailing = 0;
    // The trailing run stops at begin, so an all-reference text such as "&#32;&#32;" is counted
    // once, as two leading blanks and no trailing ones.
    while (end >= begin + refLength && text.compare(end - refLength, refLength, kBlankRef) == 0) {
        end -= refLength;
        ++trailing;
    }
    std::string out(leading, ' ');
    inner(text, begin, end, out);
    out.append(trailing, ' ');
    return out;
}

const char* const kAmpRef = "&amp;";

// Whether the reader takes the "&" at i of s, inside the text [begin, end) between the
// blank references of either end, as the start of a reference: after it any number of
// "amp;" and then one of tails, or "#32;" when the "&" opens that text or the reference
// closes it. A literal "&" that would be taken so is written as "&amp;"; any other "&" is
// written and read as it stands, so "R&D" stays "R&D" in the document.
bool readAsReference(const std::string& s, std::size_t i, std::size_t begin, std::size_t end,
                     const std::vector<std::string>& tails) {
    // True only when what fits wholly before end, so a match may not run into the trailing blank
    // references.
    const auto at = [&s, end](std::size_t position, const std::string& what) {
        return position + what.size() <= end && s.compare(position, what.size(), what) == 0;
    };
    // These are the references without their "&": "amp;" and "#32;".
    static const std::string amp = kAmpRef + 1;
    static const std::string blank = kBlankRef + 1;
    std::size_t j = i + 1;
    // Each "amp;" after the "&" is one more level of escaping, so the answer carries through any
    // number of them. For the value "&amp;lt;" the scan skips "amp;" and meets "lt;", so this "&"
    // is written as "&amp;", giving "&amp;amp;lt;"; the decoder makes the same walk and gets
    // "&amp;lt;" back.
    for (;;) {
        for (const std::string& tail : tails) {
            if (at(j, tail)) {
                return true;
            }
        }
        // A blank reference counts only at the edges of the middle text, because only there would
        // it join the runs that decodeWithEnds turns into blanks; in "a&#32;b" the "&" is written
        // as it stands.
        if (at(j, blank) && (i == begin || j + blank.size() == end)) {
            return true;
        }
        if (!at(j, amp)) {
            return false;
        }
        j += amp.size();
    }
}

// The rest, after its "&", of each reference the reader decodes inside element text and
// inside attribute values (the blank reference aside).
std::vector<std::string> textTails(const std::string& element) {
    return {"lt;", std::string(kSlashRef + 1) + element};
}

// Built once, on first use.
const std::vector<std::string>& attributeTails() {
    static const std::vector<std::string> tails{"quot;", "lt;", "gt;"};
    return tails;
}

// "&amp;" where it stands for a literal "&" the reader would otherwise take as a reference:
// out gets the "&" and i moves to the reference's last character.
bool decodeAmp(const std::string& t, std::size_t& i, std::size_t begin, std::size_t end,
               const std::vector<std::string>& tails, std::string& out) {
    const std::size_t length = std::strlen(kAmpRef);
    // The match must lie inside the middle text, and the same rule the encoder used must call this
    // "&" a reference; otherwise "&amp;" is copied as it stands.
    if (i + length > end || t.compare(i, length, kAmpRef) != 0 ||
        !readAsReference(t, i, begin, end, tails)) {
        return false;
    }
    out += '&';
    // Leaves i on the ";" so the caller's ++i lands just after the reference.
    i += length - 1;
    return true;
}

} // namespace

// name is written only when a tag is found; otherwise it keeps its old value and the empty span
// comes back.
XmlSpan xmlFindTag(const std::string& text, uint32_t start, std::string& name) {
    TagInfo info;
    std::string found;
    if (!findTagAt(text, start, found, info)) {
        return XmlSpan{};
    }
    name = found;
    return info.span;
}

bool xmlParseAttributes(const std::string& text, uint32_t start, XmlAttributes& attributes) {
    attributes.clear();
    TagInfo info;
    std::string name;
    if (!findTagAt(text, start, name, info)) {
        return false;
    }
    const std::size_t gt = std::size_t(info.span.position) + info.span.length - 1;
    // The attribute text runs from the end of the name to the ">", without a closing "/"; a tag
    // with none succeeds with an empty map.
    std::string attr = info.nameEnd < gt ? text.substr(info.nameEnd, gt - info.nameEnd) : "";
    while (!attr.empty() && attr.back() == '/') {
        attr.pop_back();
    }
    trim(attr, " ");
    if (attr.empty()) {
        return true;
    }
    std::string pending;
    bool afterEquals = false;
    // Characters before "=" collect the name; blanks between pairs are collected too and trimmed
    // at the "=". After "=" only blanks and line breaks may come before the opening quote. The
    // value then runs to the next double quote, so it may hold "=" but never a raw quote; that is
    // why xmlEncodeAttribute writes "&quot;".
    for (std::size_t i = 0; i < attr.size(); ++i) {
        const char c = attr[i];
        if (c == '=') {
            trim(pending, " ");
            afterEquals = true;
        } else if (c == '"') {
            if (!afterEquals) {
                return false;
            }
            const std::size_t close = attr.find('"', i + 1);
            if (close == npos) {
                return false;
            }
            std::string value = attr.substr(i + 1, close - i - 1);
            // Trimmed before decoding, so end blanks written as "&#32;" survive.
            trim(value, " ");
            attributes.emplace(pending, xmlDecodeAttribute(value));
            pending.clear();
            afterEquals = false;
            i = close;
        } else if (c == '\n' || c == '\r') {
            continue;
        } else if (afterEquals) {
            if (c != ' ') {
                return false;
            }
        } else {
            pending += c;
        }
    }
    // Attribute text that yields no pair, such as a bare word, fails, and so does a name left
    // without "=" at the end.
    if (attributes.empty()) {
        return false;
    }
    return pending.empty() || afterEquals;
}

// The span runs from the "<" to the ">" of the first "</name>" after the start tag, or is the
// start tag alone when it ends in "/>"; with no end tag it is empty.
XmlSpan xmlFindElement(const std::string& text, uint32_t start, std::string& name) {
    TagInfo info;
    std::string found;
    if (!findTagAt(text, start, found, info)) {
        return XmlSpan{};
    }
    name = found;
    if (selfClosing(text, info.span)) {
        return info.span;
    }
    const XmlSpan end = xmlFindEndTag(text, found, info.span.position + info.span.length);
    if (end.empty()) {
        return XmlSpan{};
    }
    return spanOf(info.span.position, std::size_t(end.position) + end.length - info.span.position);
}

// Looking for "a" in "</ab></a >", the first hit is skipped because "b" follows the name. The
// second matches, as blanks are allowed before ">", giving span (5, 5).
XmlSpan xmlFindEndTag(const std::string& text, const std::string& name, uint32_t start) {
    const std::string key = "</" + name;
    std::size_t from = start;
    while (from < text.size()) {
        const std::size_t at = text.find(key, from);
        if (at == npos) {
            break;
        }
        std::size_t q = at + key.size();
        while (q < text.size() && text[q] == ' ') {
            ++q;
        }
        if (q < text.size() && text[q] == '>') {
            return spanOf(at, q - at + 1);
        }
        from = at + 1;
    }
    return XmlSpan{};
}

// Looks for the next "<!--" anywhere from start, not only at start, and for the first "-->" after
// it; if either is missing the span is empty.
XmlSpan xmlFindComment(const std::string& text, uint32_t start) {
    if (start >= text.size()) {
        return XmlSpan{};
    }
    const std::size_t open = text.find("<!--", start);
    if (open == npos) {
        return XmlSpan{};
    }
    const std::size_t close = text.find("-->", open + 1);
    if (close == npos) {
        return XmlSpan{};
    }
    return spanOf(open, close - open + 1);
}

// Reads the start tag, then the content up to the first matching end tag. Each "<" in it begins a
// child that xmlFindElement reads whole, and scanning resumes after that child. The text gathered
// before each child becomes a text child, trimmed of blanks and line breaks. A self-closing
// element succeeds with no children; a child that cannot be read fails the whole call.
bool xmlListChildren(const std::string& text, uint32_t start, XmlChildren& children) {
    children.clear();
    TagInfo info;
    std::string name;
    if (!findTagAt(text, start, name, info)) {
        return false;
    }
    if (selfClosing(text, info.span)) {
        return true;
    }
    const std::size_t contentStart = std::size_t(info.span.position) + info.span.length;
    const XmlSpan end = xmlFindEndTag(text, name, static_cast<uint32_t>(contentStart));
    if (end.empty()) {
        return false;
    }
    std::size_t pieceStart = contentStart;
    std::size_t i = contentStart;
    while (i < end.position) {
        if (text[i] == '<') {
            appendText(children, text, pieceStart, i, " \n\r");
            std::string childName;
            const XmlSpan element = xmlFindElement(text, static_cast<uint32_t>(i), childName);
            if (element.empty()) {
                return false;
            }
            children.push_back({childName, element});
            i = std::size_t(element.position) + element.length;
            pieceStart = i;
            continue;
        }
        // Leading blanks of each piece are dropped as the scan passes them.
        if (i == pieceStart && text[i] == ' ') {
            ++pieceStart;
        }
        ++i;
    }
    // The last piece loses only blanks at its end, since its leading blanks were skipped above.
    if (pieceStart < end.position) {
        std::size_t last = end.position;
        while (last > pieceStart && text[last - 1] == ' ') {
            --last;
        }
        if (last > pieceStart) {
            children.push_back({kXmlTextName, spanOf(pieceStart, last - pieceStart)});
        }
    }
    return true;
}

// The first text piece, still encoded; empty when there is none or the element cannot be read.
XmlSpan xmlFindText(const std::string& text, uint32_t start) {
    XmlChildren children;
    if (!xmlListChildren(text, start, children)) {
        return XmlSpan{};
    }
    for (const XmlChild& child : children) {
        if (equalsNoCase(child.name, kXmlTextName)) {
            return child.span;
        }
    }
    return XmlSpan{};
}

// A start past the end gives an empty string; substr clips a length that runs past the end.
std::string xmlSlice(const std::string& text, const XmlSpan& span) {
    if (span.position >= text.size()) {
        return std::string();
    }
    return text.substr(span.position, span.length);
}

std::string xmlTextOf(const std::string& text, const XmlSpan& span) {
    std::string element;
    xmlFindTag(text, 0, element);
    return xmlDecodeText(xmlSlice(text, span), element);
}

// For element "label", the value "a</label>" is written "a&lt;&#47;label>": the "<" becomes "&lt;"
// and the slash before the name becomes "&#47;", while the name and ">" stay as they are.
std::string xmlEncodeText(const std::string& value, const std::string& element) {
    const std::string closing = "/" + element;
    const std::vector<std::string> tails = textTails(element);
    return encodeWithEnds(value, [&closing, &tails](const std::string& v, std::size_t begin,
                                                    std::size_t end, std::string& out) {
        for (std::size_t i = begin; i < end; ++i) {
            if (v[i] == '<') {
                out += "&lt;";
            } else if (v[i] == '/' && v.compare(i, closing.size(), closing) == 0) {
                out += kSlashRef;
            } else if (v[i] == '&' && readAsReference(v, i, begin, end, tails)) {
                out += kAmpRef;
            } else {
                out += v[i];
            }
        }
    });
}

std::string xmlDecodeText(const std::string& text, const std::string& element) {
    const std::string slashed = kSlashRef + element;
    const std::vector<std::string> tails = textTails(element);
    return decodeWithEnds(text, [&slashed, &tails](const std::string& t, std::size_t begin,
                                                   std::size_t end, std::string& out) {
        for (std::size_t i = begin; i < end; ++i) {
            // After "&amp;" becomes "&", i sits on its ";", so the text that followed, such as
            // "lt;" in "&amp;lt;", is copied as it stands and not decoded again.
            if (decodeAmp(t, i, begin, end, tails, out)) {
                continue;
            }
            if (t.compare(i, 4, "&lt;") == 0 && i + 4 <= end) {
                out += '<';
                i += 3;
            } else if (t.compare(i, slashed.size(), slashed) == 0 && i + slashed.size() <= end) {
                out += '/';
                // Only the five characters of "&#47;" are consumed; the element name after it is
                // copied by the following steps.
                i += std::strlen(kSlashRef) - 1;
            } else {
                out += t[i];
            }
        }
    });
}

// ">" is encoded because findTagAt ends a tag at the first ">", and "<" because a "<" before that
// ">" makes the tag unreadable; a raw quote would end the value early in xmlParseAttributes.
std::string xmlEncodeAttribute(const std::string& value) {
    return encodeWithEnds(
        value, [](const std::string& v, std::size_t begin, std::size_t end, std::string& out) {
            for (std::size_t i = begin; i < end; ++i) {
                switch (v[i]) {
                case '"':
                    out += "&quot;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '&':
                    // "R&D" keeps its "&", while for the value "a&quot;" the "&" is written as
                    // "&amp;", giving "a&amp;quot;", so it does not read back as a quote.
                    out += readAsReference(v, i, begin, end, attributeTails()) ? kAmpRef : "&";
                    break;
                default:
                    out += v[i];
                    break;
                }
            }
        });
}

std::string xmlDecodeAttribute(const std::string& text) {
    // Blank references are handled by decodeWithEnds and "&amp;" by decodeAmp, so only these three
    // remain.
    static const struct {
        const char* reference;
        char c;
    } kReferences[] = {{"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
    return decodeWithEnds(
        text, [](const std::string& t, std::size_t begin, std::size_t end, std::string& out) {
            for (std::size_t i = begin; i < end; ++i) {
                if (decodeAmp(t, i, begin, end, attributeTails(), out)) {
                    continue;
                }
                bool decoded = false;
                for (const auto& ref : kReferences) {
                    const std::size_t length = std::strlen(ref.reference);
                    if (i + length <= end && t.compare(i, length, ref.reference) == 0) {
                        out += ref.c;
                        i += length - 1;
                        decoded = true;
                        break;
                    }
                }
                if (!decoded) {
                    out += t[i];
                }
            }
        });
}

// The name comparison is case-sensitive. Attributes and children are read only for non-null
// pointers, and each read starts again at offset 0, on the same first tag. The attribute read
// fails on a tag whose text forms no pair; a tag without attributes passes.
bool xmlOpenElement(const std::string& text, const char* name, XmlAttributes* attributes,
                    XmlChildren* children) {
    std::string tagName;
    if (xmlFindTag(text, 0, tagName).empty() || tagName != name) {
        return false;
    }
    if (attributes != nullptr && !xmlParseAttributes(text, 0, *attributes)) {
        return false;
    }
    return children == nullptr || xmlListChildren(text, 0, *children);
}
