#include "Foundation/LoadableModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace Foundation {

namespace {

std::string programFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

[[noreturn]] void giveUp(const std::string& library, const char* why) {
    std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), why ? why : "unknown error");
    std::fflush(stderr);
    ::_exit(70);
}

}  // namespace

Result<void*> findModuleSymbol(const std::string& library, const char* symbol) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::string path = programFolder() + "/" + library;
    const auto failed = [] {
        const char* why = ::dlerror();
        return Error::withDescription(why ? why : "unknown error");
    };
    // Kept loaded for the life of the process, like a linked library.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return failed();
    void* address = ::dlsym(handle, symbol);
    if (!address) return failed();
    return address;
}

void* moduleSymbol(const std::string& library, const char* symbol) {
    auto address = findModuleSymbol(library, symbol);
    if (!address) giveUp(programFolder() + "/" + library, address.error().localizedDescription.c_str());
    return *address;
}

}  // namespace Foundation
