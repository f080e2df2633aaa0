/*
 * Encodes bytes as base64 text padded with '=' and decodes such text back, optionally skipping
 * whitespace. Encoding packs each three bytes into 24 bits and writes four six-bit symbols.
 * Decoding adds six bits per symbol to a buffer, emits a byte whenever eight are held, and checks
 * the symbol and padding counts only at the end.
 */
#include "Foundation/Base64.h"

namespace Foundation {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    const auto at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : int(at);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
    // Rounds up to whole groups of four, prefilled with '=': 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* to = out.data();
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, to += 4) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        to[0] = kAlphabet[v >> 18 & 63];
        to[1] = kAlphabet[v >> 12 & 63];
        to[2] = kAlphabet[v >> 6 & 63];
        to[3] = kAlphabet[v & 63];
    }
    if (const size_t left = bytes.size() - i) {
        // One leftover byte yields two symbols then "==", two yield three then "=".
        const uint32_t v = uint32_t(bytes[i]) << 16 | (left > 1 ? uint32_t(bytes[i + 1]) << 8 : 0);
        to[0] = kAlphabet[v >> 18 & 63];
        to[1] = kAlphabet[v >> 12 & 63];
        if (left > 1) to[2] = kAlphabet[v >> 6 & 63];  // the rest stays padding
    }
    return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text, Base64Spaces spaces) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t buffer = 0;
    int bits = 0;
    size_t symbols = 0, padding = 0;
    for (char c : text) {
        if (spaces == Base64Spaces::skip && isSpace(c)) continue;
        if (c == '=') { ++padding; continue; }
        const int value = sextet(c);
        // A nonzero padding count means this symbol follows an '='.
        if (value < 0 || padding) return std::nullopt;  // outside the alphabet, or after the padding
        ++symbols;
        buffer = (buffer << 6) | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Fewer than eight bits stay pending after each byte, so only the buffer's low bits
            // matter and older bits shifted out are harmless.
            out.push_back(uint8_t(buffer >> bits & 0xFF));
        }
    }
    // A lone sixth of a byte, or padding that does not complete a group of four, is no base64.
    if (symbols % 4 == 1 || padding > 2 || (padding && (symbols + padding) % 4 != 0)) return std::nullopt;
    return out;
}

}  // namespace Foundation
