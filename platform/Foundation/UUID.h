#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace Foundation {

// A random (version 4) UUID; `uuidString` is upper case, 8-4-4-4-12.
class UUID {
public:
    UUID();
    std::string uuidString() const;

private:
    std::array<uint8_t, 16> m_bytes;
};

}  // namespace Foundation
