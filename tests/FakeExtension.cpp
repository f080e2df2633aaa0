// A stand-in extension for the launcher's tests, in C++ so that what it reports is its own state,
// not a shell's.
//   fake_extension state          prints its blocked and ignored signals (hex masks from
//                                 /proc/self/status), whether it leads its own process group, and its
//                                 open descriptors
//   fake_extension allocate MIB   takes MIB mebibytes and touches every page, then writes 256 KiB to
//                                 standard output (more than a pipe holds, so it waits there with all
//                                 it took until the launcher reads) and exits
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

std::string statusField(const char* name) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return "?";
    char line[512];
    std::string value = "?";
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::string(line + length + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\n") + 1);
        }
    std::fclose(status);
    return value;
}

int printState() {
    std::printf("blocked %s\n", statusField("SigBlk").c_str());
    std::printf("ignored %s\n", statusField("SigIgn").c_str());
    std::printf("group %s\n", ::getpgrp() == ::getpid() ? "own" : "shared");
    std::string descriptors;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder)) continue;
            descriptors += std::string(descriptors.empty() ? "" : " ") + entry->d_name;
        }
        ::closedir(folder);
    }
    std::printf("descriptors %s\n", descriptors.c_str());
    return 0;
}

int allocate(long mebibytes) {
    const size_t size = size_t(mebibytes) << 20;
    auto* bytes = static_cast<volatile char*>(std::malloc(size));
    if (!bytes) return 2;
    for (size_t i = 0; i < size; i += 4096) bytes[i] = char(i);
    static char answer[256 << 10];
    std::memset(answer, 'x', sizeof answer);
    size_t written = 0;
    while (written < sizeof answer) {
        const ssize_t n = ::write(STDOUT_FILENO, answer + written, sizeof answer - written);
        if (n <= 0) return 3;
        written += size_t(n);
    }
    std::free(const_cast<char*>(bytes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "state") == 0) return printState();
    if (argc == 3 && std::strcmp(argv[1], "allocate") == 0) return allocate(std::atol(argv[2]));
    std::fprintf(stderr, "usage: fake_extension state | allocate MIB\n");
    return 64;
}
