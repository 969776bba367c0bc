#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Kinds of include a scanner reports; they also key its folder lists.
enum IncludeKind : int {
    IncludeKindAssembler = 100,
    IncludeKindSystem = 101,
    IncludeKindLocal = 102,
};

// Finds the names of included files in the raw text of one source file, handed over block
// by block, and resolves a name along the include folders of its kind. A scanner serves
// one scan of one file: the comment state carries from one block to the next. It reads no
// file itself.
class IncludeScanner {
public:
    IncludeScanner() = default;
    IncludeScanner(const IncludeScanner&) = delete;
    IncludeScanner& operator=(const IncludeScanner&) = delete;
    virtual ~IncludeScanner() = default;

    // Looks for the next include from position on. True: name holds the name as written,
    // kind is set and position stands right after the name's closing delimiter. Name and
    // kind are written only on success.
    virtual bool scan(std::string& name, int& kind, const std::vector<char>& block,
                      std::size_t& position) = 0;

    // The folders of the kind become the pieces of list between separators, trimmed of
    // blanks.
    void setIncludeFolders(int kind, const std::string& list, char separator);
    const std::vector<std::string>& includeFolders(int kind) const;

    // Tries each folder of the kind in order, relative folders counting from baseFolder
    // (the current directory when empty). True: name is now the absolute path found.
    bool resolveInclude(std::string& name, int kind, const std::string& baseFolder) const;

    bool inLineComment() const { return m_inLineComment; }
    bool inBlockComment() const { return m_inBlockComment; }

protected:
    // The shared start of a scan: false when nothing is left to examine in the block,
    // after finishing a comment that the previous block left open.
    bool beginScan(const std::vector<char>& block, std::size_t& position);
    bool skipLine(const std::vector<char>& block, std::size_t& position);
    bool skipComment(const std::vector<char>& block, std::size_t& position);
    // A line comment from position; the flag is raised when the block ends first.
    void enterLineComment(const std::vector<char>& block, std::size_t& position);
    // A block comment whose terminator is searched from position.
    void enterBlockComment(const std::string& terminator, const std::vector<char>& block,
                           std::size_t& position);
    static void skipBlanks(const std::vector<char>& block, std::size_t& position);
    // Reads up to the closing delimiter on the same line and inside the block.
    static bool readDelimited(std::string& name, char closing, const std::vector<char>& block,
                              std::size_t& position);

private:
    bool m_inLineComment = false;
    bool m_inBlockComment = false;
    std::string m_commentTerminator;
    std::map<int, std::vector<std::string>> m_includeFolders;
};

// Assembler sources and include files: ".include", ".copy" and "include" followed by a
// quoted name; ';' comments and "comment" blocks with a delimiter of their own.
class AsmIncludeScanner : public IncludeScanner {
public:
    ~AsmIncludeScanner() override = default;
    bool scan(std::string& name, int& kind, const std::vector<char>& block,
              std::size_t& position) override;

private:
    static bool readName(std::string& name, const std::vector<char>& block, std::size_t& position);
};

// C sources and headers: "#include" followed by a name in angle brackets (system) or
// double quotes (local); line and block comments.
class CIncludeScanner : public IncludeScanner {
public:
    ~CIncludeScanner() override = default;
    bool scan(std::string& name, int& kind, const std::vector<char>& block,
              std::size_t& position) override;

private:
    static bool readName(std::string& name, int& kind, const std::vector<char>& block,
                         std::size_t& position);
};
