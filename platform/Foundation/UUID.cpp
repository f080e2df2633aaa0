#include "Foundation/UUID.h"

#include <random>

#include "Foundation/System.h"

namespace Foundation {

namespace {

// Random bytes straight from the kernel: no per-thread generator, whose thread-exit destructor
// would take the dynamic loader's lock on the first UUID of each thread.
void fillRandom(uint8_t* bytes, size_t count) {
    if (System::fillRandom({bytes, count})) return;
    std::random_device device;  // a kernel without getrandom
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(device());
}

}  // namespace

UUID::UUID() {
    fillRandom(m_bytes.data(), m_bytes.size());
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
