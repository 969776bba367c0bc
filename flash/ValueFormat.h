#pragma once

// How a serial number or a single value is typed and shown. The numbers are the codes the
// project stores ("snformat", "singlevalformat"); the serial step's format ("snstepformat")
// uses the first two.
enum class ValueFormat : int { Hex = 0, Dec = 1, Ip = 2, Mac = 3 };

// The bytes an address takes, whatever the serial size.
constexpr int kIpAddressSize = 4;
constexpr int kMacAddressSize = 6;

// A stored code as a format: any unknown code reads as hexadecimal.
constexpr ValueFormat valueFormatOf(int code) {
    switch (code) {
    case static_cast<int>(ValueFormat::Dec):
        return ValueFormat::Dec;
    case static_cast<int>(ValueFormat::Ip):
        return ValueFormat::Ip;
    case static_cast<int>(ValueFormat::Mac):
        return ValueFormat::Mac;
    default:
        return ValueFormat::Hex;
    }
}

// The code a format is stored as.
constexpr int formatCode(ValueFormat format) {
    return static_cast<int>(format);
}

// The bytes a value of the format takes: an address its own size, a number the serial size.
constexpr int valueSize(ValueFormat format, int serialSize) {
    switch (format) {
    case ValueFormat::Ip:
        return kIpAddressSize;
    case ValueFormat::Mac:
        return kMacAddressSize;
    default:
        return serialSize;
    }
}
