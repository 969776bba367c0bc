#pragma once

#include <cstdint>
#include <string>

// The scanner of the template language: one token at a time from the template text.
namespace tapdrv {

enum class DtlTok : uint8_t {
    End,
    Number,
    Var,
    Reg,
    String,
    LBrace,
    RBrace,
    Colon,
    LParen,
    RParen,
    LBracket,
    RBracket,
    Star,
    PlusPlus,
    MinusMinus,
    Amp,
    AmpAmp,
    Minus,
    Bang,
    Tilde,
    Slash,
    Percent,
    Plus,
    Shl,
    Shr,
    Lt,
    Le,
    Ge,
    Gt,
    EqEq,
    Ne,
    Caret,
    Pipe,
    PipePipe,
    Question,
    Assign,
    Dot,
    Comma,
    At,
    Dollar,
    Hash,
    Backslash,
    BackBackslash,
    Underscore,
    S,
    Invalid,
};

struct DtlToken {
    DtlTok type;
    uint32_t value = 0;
    uint32_t start = 0; // offset of the first character
    uint32_t last = 0;  // offset of the last character
};

// The token at `pos` of `source` (which ends in a NUL), blanks before it skipped. `pos`
// moves past the token; at the end, or at a character that begins no token (`valid` comes
// back false, the type Invalid), it stays where that character stands.
DtlToken scanDtlToken(const std::string& source, uint32_t& pos, bool& valid);

// The value of an upper-case hexadecimal digit.
uint32_t dtlDigitValue(uint8_t c);

} // namespace tapdrv
