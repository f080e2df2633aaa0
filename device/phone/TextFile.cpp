#include "phone/TextFile.h"

#include <fcntl.h>

#include "Foundation/System.h"

namespace device {

Foundation::Result<void> writeTextFile(const std::string& path, std::string_view text) {
    namespace System = Foundation::System;
    auto fd = TRY(System::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    TRY(System::writeAll(fd.get(), text, path));
    return fd.close(path);  // a disk that fills late says so here
}

}  // namespace device
