// Big-endian packing shared by the binary writer and readers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qelhost::binary {

// A block header: 4-character id, then the payload size.
inline constexpr std::size_t HeaderSize = 8;

// Reads byte by byte, so p needs no alignment and the machine's own byte order does not matter.
// The unsigned view is needed because plain char may be signed, and a byte of 0x80 or more would
// then spread ones over the higher bits. Four bytes must be readable at p: 00 00 01 02 gives 258.
inline std::uint32_t get32(const char *p) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) |
           std::uint32_t(u[3]);
}

inline std::uint16_t get16(const char *p) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

inline std::uint64_t get64(const char *p) { return (std::uint64_t(get32(p)) << 32) | get32(p + 4); }

inline void put16(std::string &out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

inline void put32(std::string &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline void put64(std::string &out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
}

// Overwrites four bytes already in the string and appends nothing, so at + 4 must not pass
// out.size().
inline void patch32(std::string &out, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
}

// These casts keep the bit pattern, so negative zero and NaN bits come through unchanged.
inline float toFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }
inline double toDouble(std::uint64_t bits) { return std::bit_cast<double>(bits); }
inline std::uint32_t floatBits(float v) { return std::bit_cast<std::uint32_t>(v); }
inline std::uint64_t doubleBits(double v) { return std::bit_cast<std::uint64_t>(v); }

} // namespace qelhost::binary
