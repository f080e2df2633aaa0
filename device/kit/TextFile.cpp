#include "kit/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "Foundation/System.h"

namespace device {

Foundation::Result<void> writeTextFile(const std::string& path, std::string_view text) {
    namespace System = Foundation::System;
    // O_NONBLOCK: a FIFO put in the file's place is refused at once instead of waiting for a reader.
    auto fd = TRY(System::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!S_ISREG(TRY(System::fileStatus(fd.get(), path)).st_mode)) return Foundation::Error::withDescription(path + " is not a regular file");
    TRY(System::writeAll(fd.get(), text, path));
    return fd.close(path);  // a disk that fills late says so here
}

}  // namespace device
