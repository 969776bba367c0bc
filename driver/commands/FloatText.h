#pragma once

#include <cstdint>

// Floating-point values of the target as decimal text. On the target float and double
// are both IEEE 754 single precision; here they are widened to double for conversion.

enum TextToDoubleResult {
    TEXT_CONVERTED = 0,
    TEXT_NOT_A_NUMBER = 1,
    TEXT_EXPONENT_TOO_LARGE = 3,
    TEXT_EXPONENT_TOO_SMALL = 4,
};

// Buffer size that holds any text float_to_text writes.
constexpr int kFloatTextSize = 32;

void single_to_double(uint32_t single, double* out);
void double_to_single(double value, uint32_t* out);
char* float_to_text(const double* value, char* out);
int text_to_double(const char* text, double* out);
