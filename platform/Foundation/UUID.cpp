#include "Foundation/UUID.h"

#include <random>

namespace Foundation {

UUID::UUID() {
    static thread_local std::random_device device;
    for (size_t i = 0; i < m_bytes.size(); i += 4) {
        uint32_t word = device();
        for (int k = 0; k < 4; ++k) m_bytes[i + k] = uint8_t(word >> (8 * k));
    }
    m_bytes[6] = uint8_t((m_bytes[6] & 0x0F) | 0x40);
    m_bytes[8] = uint8_t((m_bytes[8] & 0x3F) | 0x80);
}

std::string UUID::uuidString() const {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[m_bytes[i] >> 4];
        out += hex[m_bytes[i] & 15];
    }
    return out;
}

}  // namespace Foundation
