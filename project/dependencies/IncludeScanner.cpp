/*
 * Scans raw source text for include directives and reads no file itself. Each derived scan first
 * calls beginScan, which finishes any line or block comment the previous block left open, then
 * walks the bytes. It enters comments through enterLineComment and enterBlockComment and reads
 * names through readDelimited. The comment flags and the stored terminator carry from call to
 * call, so one scanner must see one file's blocks in order. resolveInclude stands apart and only
 * consults the folder lists filled by setIncludeFolders.
 */
#include "project/dependencies/IncludeScanner.h"

#include "core/FileName.h"
#include "core/shared/Strings.h"

#include <algorithm>
#include <cctype>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// The keyword starts at position, ignoring case, and at least one byte follows it inside
// the block.
bool keywordAt(const std::vector<char>& block, std::size_t position, const std::string& keyword) {
    // The >= rather than > demands one byte past the keyword, and the keyword must be lower case
    // because only the block byte is folded. Example: ".copy" at position 3 of an 8-byte block
    // gives 8 >= 8 and fails, even though its five bytes fit.
    if (position + keyword.size() >= block.size()) {
        return false;
    }
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        const unsigned char held = static_cast<unsigned char>(block[position + i]);
        if (std::tolower(held) != static_cast<unsigned char>(keyword[i])) {
            return false;
        }
    }
    return true;
}

const std::string& asmIncludeKeyword() {
    static const std::string keyword = ".include";
    return keyword;
}

const std::string& asmCopyKeyword() {
    static const std::string keyword = ".copy";
    return keyword;
}

const std::string& asmBareIncludeKeyword() {
    static const std::string keyword = "include";
    return keyword;
}

const std::string& asmCommentKeyword() {
    static const std::string keyword = "comment";
    return keyword;
}

} // namespace

// Each call replaces the kind's whole list; the pieces keep their order, which is the order
// resolveInclude tries them in.
void IncludeScanner::setIncludeFolders(int kind, const std::string& list, char separator) {
    std::vector<std::string>& folders = m_includeFolders[kind];
    folders.clear();
    std::vector<std::string> pieces;
    split(list, pieces, std::string(1, separator));
    for (std::string& piece : pieces) {
        folders.push_back(trim(piece, " "));
    }
}

const std::vector<std::string>& IncludeScanner::includeFolders(int kind) const {
    // A kind that was never set yields this shared empty list, so resolveInclude then finds
    // nothing for it.
    static const std::vector<std::string> none;
    const auto found = m_includeFolders.find(kind);
    return found == m_includeFolders.end() ? none : found->second;
}

bool IncludeScanner::resolveInclude(std::string& name, int kind,
                                    const std::string& baseFolder) const {
    // With neither a base folder nor a current directory, no candidate can be made absolute.
    const std::string base = baseFolder.empty() ? getCurrentDirectory() : baseFolder;
    if (base.empty()) {
        return false;
    }
    for (const std::string& folder : includeFolders(kind)) {
        std::string candidate = folder;
        // A separator is added only when the folder lacks one, and an empty folder puts the name
        // straight against the base. Example: folder "inc" and name "a.h" give "inc/a.h", which is
        // then made absolute from base.
        if (!candidate.empty() && candidate.back() != '/' && candidate.back() != '\\') {
            candidate += '/';
        }
        candidate += name;
        std::string absolute;
        if (makeAbsolutePath(absolute, candidate, base) && FileName(absolute).exists()) {
            // The first existing candidate wins; when none exists, name is left as written.
            name = absolute;
            return true;
        }
    }
    return false;
}

bool IncludeScanner::beginScan(const std::vector<char>& block, std::size_t& position) {
    // Position may already stand at the end when the previous call used up the block.
    if (block.empty() || position >= block.size()) {
        return false;
    }
    // A pending line comment that still finds no line end in this block keeps its flag raised and
    // ends the scan.
    if (m_inLineComment && !skipLine(block, position)) {
        return false;
    }
    if (m_inBlockComment && !skipComment(block, position)) {
        return false;
    }
    return true;
}

bool IncludeScanner::skipLine(const std::vector<char>& block, std::size_t& position) {
    // Stops on the line end without consuming it, and clears the flag only when a line end is
    // found.
    while (position < block.size() && !isLineEnd(block[position])) {
        ++position;
    }
    if (position >= block.size()) {
        return false;
    }
    m_inLineComment = false;
    return true;
}

bool IncludeScanner::skipComment(const std::vector<char>& block, std::size_t& position) {
    const std::string& terminator = m_commentTerminator;
    // With no terminator recorded, nothing can close the comment.
    if (terminator.empty()) {
        return false;
    }
    // On a match, position jumps past the terminator. Without a match it is parked at the block
    // end so the caller's loop stops, and the open comment waits for the next block.
    for (; position + terminator.size() <= block.size(); ++position) {
        if (std::equal(terminator.begin(), terminator.end(), block.begin() + position)) {
            position += terminator.size();
            m_inBlockComment = false;
            return true;
        }
    }
    position = block.size();
    return false;
}

void IncludeScanner::enterLineComment(const std::vector<char>& block, std::size_t& position) {
    if (!skipLine(block, position)) {
        m_inLineComment = true;
    }
}

void IncludeScanner::enterBlockComment(const std::string& terminator,
                                       const std::vector<char>& block, std::size_t& position) {
    // Stored first so that beginScan on a later block knows what ends the comment.
    m_commentTerminator = terminator;
    if (!skipComment(block, position)) {
        m_inBlockComment = true;
    }
}

void IncludeScanner::skipBlanks(const std::vector<char>& block, std::size_t& position) {
    while (position < block.size() && isBlank(block[position])) {
        ++position;
    }
}

bool IncludeScanner::readDelimited(std::string& name, char closing, const std::vector<char>& block,
                                   std::size_t& position) {
    // Position points just past the opening delimiter, and the name excludes both delimiters and
    // may be empty. A line end, or the block end, before the closing delimiter fails with position
    // untouched.
    for (std::size_t end = position; end < block.size(); ++end) {
        if (block[end] == closing) {
            name.assign(block.begin() + position, block.begin() + end);
            position = end + 1;
            return true;
        }
        if (isLineEnd(block[end])) {
            return false;
        }
    }
    return false;
}

// AsmIncludeScanner

bool AsmIncludeScanner::readName(std::string& name, const std::vector<char>& block,
                                 std::size_t& position) {
    // Works on a copy, so a failed read leaves position where the keyword ended.
    std::size_t at = position;
    skipBlanks(block, at);
    if (at >= block.size() || block[at] != '"') {
        return false;
    }
    ++at;
    std::string found;
    if (!readDelimited(found, '"', block, at)) {
        return false;
    }
    name = found;
    position = at;
    return true;
}

bool AsmIncludeScanner::scan(std::string& name, int& kind, const std::vector<char>& block,
                             std::size_t& position) {
    if (!beginScan(block, position)) {
        return false;
    }
    while (position < block.size()) {
        const char c = block[position];
        // The next byte is a cheap prefilter for the two dotted keywords; '\0' stands for past the
        // end.
        const char next = position + 1 < block.size() ? block[position + 1] : '\0';
        const std::string* keyword = nullptr;
        if (c == ';') {
            enterLineComment(block, position);
            continue;
        }
        // The dotted forms are tried first when the byte is '.', so ".include" reports its own
        // keyword. Every keyword matches in any case.
        if (c == '.' && (next == 'i' || next == 'I') &&
            keywordAt(block, position, asmIncludeKeyword())) {
            keyword = &asmIncludeKeyword();
        } else if (c == '.' && (next == 'c' || next == 'C') &&
                   keywordAt(block, position, asmCopyKeyword())) {
            keyword = &asmCopyKeyword();
        } else if ((c == 'i' || c == 'I') && keywordAt(block, position, asmBareIncludeKeyword())) {
            keyword = &asmBareIncludeKeyword();
        } else if ((c == 'c' || c == 'C') && keywordAt(block, position, asmCommentKeyword())) {
            // The first non-blank byte after "comment" is the delimiter, and the comment lasts to
            // its next occurrence. Example: "comment ~ text ~" is skipped through the second '~'.
            // A block that ends before any delimiter ends the scan.
            position += asmCommentKeyword().size();
            skipBlanks(block, position);
            if (position >= block.size()) {
                return false;
            }
            const std::string terminator(1, block[position]);
            ++position;
            enterBlockComment(terminator, block, position);
            continue;
        }
        if (keyword == nullptr) {
            ++position;
            continue;
        }
        // The keyword is consumed even when no quoted name follows, so the search resumes after
        // it.
        position += keyword->size();
        if (readName(name, block, position)) {
            kind = IncludeKindAssembler;
            return true;
        }
    }
    return false;
}

// CIncludeScanner

bool CIncludeScanner::readName(std::string& name, int& kind, const std::vector<char>& block,
                               std::size_t& position) {
    // Again a copy: position moves only when a whole name was read.
    std::size_t at = position;
    skipBlanks(block, at);
    if (at >= block.size()) {
        return false;
    }
    char closing = '\0';
    int found = 0;
    // The opening byte alone chooses the kind: '<' gives a system include closed by '>', and '"' a
    // local one closed by '"'.
    if (block[at] == '<') {
        closing = '>';
        found = IncludeKindSystem;
    } else if (block[at] == '"') {
        closing = '"';
        found = IncludeKindLocal;
    } else {
        return false;
    }
    ++at;
    std::string text;
    if (!readDelimited(text, closing, block, at)) {
        return false;
    }
    name = text;
    kind = found;
    position = at;
    return true;
}

bool CIncludeScanner::scan(std::string& name, int& kind, const std::vector<char>& block,
                           std::size_t& position) {
    if (!beginScan(block, position)) {
        return false;
    }
    while (position < block.size()) {
        const char c = block[position];
        if (c == '#') {
            // Blanks may stand between '#' and the word. The word runs to the next blank or tab
            // and must be exactly "include" in lower case.
            std::size_t end = position + 1;
            skipBlanks(block, end);
            const std::size_t wordStart = end;
            while (end < block.size() && !isBlank(block[end])) {
                ++end;
            }
            // The word is only complete when a blank or tab ends it inside the block.
            if (end < block.size() &&
                std::string(block.begin() + wordStart, block.begin() + end) == "include") {
                // Position moves past the word before the name is read, so a directive without a
                // valid name is passed over rather than examined again.
                position = end;
                if (readName(name, kind, block, position)) {
                    return true;
                }
                continue;
            }
            // Any other '#' is passed over one byte at a time.
            ++position;
            continue;
        }
        if (c == '/' && position + 1 < block.size()) {
            if (block[position + 1] == '/') {
                position += 2;
                enterLineComment(block, position);
                continue;
            }
            if (block[position + 1] == '*') {
                position += 2;
                enterBlockComment("*/", block, position);
                continue;
            }
        }
        ++position;
    }
    // Reaching the block end without a directive reports no include; any comment state set on the
    // way stays for the next block.
    return false;
}
