#include "Foundation/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace Foundation {

namespace {

// Random bytes straight from the kernel: no per-thread generator, whose thread-exit destructor
// would take the dynamic loader's lock on the first UUID of each thread.
void fillRandom(uint8_t* bytes, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(bytes + filled, count - filled, 0);
        if (n > 0) filled += size_t(n);
        else if (errno != EINTR) break;
    }
    if (filled == count) return;
    std::random_device device;  // a kernel without getrandom
    for (; filled < count; ++filled) bytes[filled] = uint8_t(device());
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
