/*
 * Splits template text into tokens one call at a time. The caller keeps the offset, and each call
 * moves it past the token it returns. Numbers, V/R operands, quoted characters and hex strings are
 * read as multi-character tokens. Operators take two characters when a fitting second character
 * follows. Scanning stops at the string's end or at a NUL, and both give End.
 */
#include "transport/dtl/DtlScanner.h"

namespace tapdrv {

namespace {

bool isHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool isSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n';
}

} // namespace

// Only '0'-'9' and 'A'-'F' reach here, so lower-case letters never count as digits.
uint32_t dtlDigitValue(uint8_t c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

DtlToken scanDtlToken(const std::string& source, uint32_t& pos, bool& valid) {
    const auto* s = reinterpret_cast<const uint8_t*>(source.data());
    const uint32_t size = static_cast<uint32_t>(source.size());
    auto at = [&](uint32_t i) -> uint8_t { return i < size ? s[i] : 0; };
    valid = true;
    uint32_t i = pos;
    // The NUL check lets an embedded zero byte end the text like the string's end does.
    while (i < size && s[i] != 0 && isSpace(s[i])) {
        ++i;
    }
    DtlToken token{};
    token.start = i;
    token.last = i;
    // The offset is set past the blanks now, so End and Invalid leave it on the character that
    // stopped the scan, and a repeated call at End returns End again.
    pos = i;
    const uint8_t c = at(i);
    auto single = [&](DtlTok type) {
        token.type = type;
        pos = i + 1;
        return token;
    };
    auto pair = [&](DtlTok type) {
        token.type = type;
        token.last = i + 1;
        pos = i + 2;
        return token;
    };
    // A two-character token when `second` follows, else the one-character one.
    auto pairIf = [&](char second, DtlTok two, DtlTok one) {
        return at(i + 1) == static_cast<uint8_t>(second) ? pair(two) : single(one);
    };
    if (c == 0) {
        token.type = DtlTok::End;
        return token;
    }
    if (isHexDigit(c)) {
        uint32_t j = i;
        uint32_t value = 0;
        while (isHexDigit(at(j))) {
            // Only the first nine digits add to the value; later digits are still consumed into
            // the token but leave the value unchanged.
            if (j - i < 9) {
                value = value * 16 + dtlDigitValue(at(j));
            }
            ++j;
        }
        token.type = DtlTok::Number;
        token.value = value;
        token.last = j - 1;
        pos = j;
        return token;
    }
    switch (c) {
    case 'V':
    case 'R':
        // An operand needs exactly two hex digits after the letter, as in "V1F" giving variable
        // 0x1F (31); "V" followed by anything else is an invalid character.
        if (isHexDigit(at(i + 1)) && isHexDigit(at(i + 2))) {
            token.type = c == 'V' ? DtlTok::Var : DtlTok::Reg;
            token.value = dtlDigitValue(at(i + 1)) * 16 + dtlDigitValue(at(i + 2));
            token.last = i + 2;
            pos = i + 3;
            return token;
        }
        break;
    case 'S':
        return single(DtlTok::S);
    case '\'':
        // A quoted character such as 'A' becomes a Number whose value is that character's byte;
        // the bound check keeps the closing quote inside the text.
        if (i + 2 < size && at(i + 2) == '\'') {
            token.type = DtlTok::Number;
            token.value = at(i + 1);
            token.last = i + 2;
            pos = i + 3;
            return token;
        }
        break;
    case '"': {
        uint32_t j = i + 1;
        while (isHexDigit(at(j))) {
            ++j;
        }
        // The digits between the quotes must come in pairs (zero pairs is allowed). The String
        // token carries no value, only its span, quotes included.
        if (at(j) == '"' && (j - i - 1) % 2 == 0) {
            token.type = DtlTok::String;
            token.last = j;
            pos = j + 1;
            return token;
        }
        break;
    }
    case '{':
        return single(DtlTok::LBrace);
    case '}':
        return single(DtlTok::RBrace);
    case ':':
        return single(DtlTok::Colon);
    case '(':
        return single(DtlTok::LParen);
    case ')':
        return single(DtlTok::RParen);
    case '[':
        return single(DtlTok::LBracket);
    case ']':
        return single(DtlTok::RBracket);
    case '*':
        return single(DtlTok::Star);
    case '+':
        return pairIf('+', DtlTok::PlusPlus, DtlTok::Plus);
    case '-':
        return pairIf('-', DtlTok::MinusMinus, DtlTok::Minus);
    case '&':
        return pairIf('&', DtlTok::AmpAmp, DtlTok::Amp);
    case '|':
        return pairIf('|', DtlTok::PipePipe, DtlTok::Pipe);
    case '!':
        return pairIf('=', DtlTok::Ne, DtlTok::Bang);
    case '~':
        return single(DtlTok::Tilde);
    case '/':
        return single(DtlTok::Slash);
    case '%':
        return single(DtlTok::Percent);
    case '<':
        // "<<" is tested before "<=", so "<<=" scans as Shl followed by Assign; the same holds for
        // ">>" and ">=".
        return at(i + 1) == '<' ? pair(DtlTok::Shl) : pairIf('=', DtlTok::Le, DtlTok::Lt);
    case '>':
        return at(i + 1) == '>' ? pair(DtlTok::Shr) : pairIf('=', DtlTok::Ge, DtlTok::Gt);
    case '=':
        return pairIf('=', DtlTok::EqEq, DtlTok::Assign);
    case '^':
        return single(DtlTok::Caret);
    case '?':
        return single(DtlTok::Question);
    case '.':
        return single(DtlTok::Dot);
    case ',':
        return single(DtlTok::Comma);
    case '@':
        return single(DtlTok::At);
    case '$':
        return single(DtlTok::Dollar);
    case '#':
        return single(DtlTok::Hash);
    case '\\':
        return pairIf('\\', DtlTok::BackBackslash, DtlTok::Backslash);
    case '_':
        return single(DtlTok::Underscore);
    default:
        break;
    }
    valid = false;
    token.type = DtlTok::Invalid;
    return token;
}

} // namespace tapdrv
