#pragma once
// Libraries that only some requests need (text shaping, drawing) are loaded on first use from the
// folder of the running program, so that a process which never draws never maps them.
#include <string>

#include "Foundation/Result.h"

namespace Foundation {

// The address of `symbol` in `library` (a file name beside the executable). A missing or broken
// library ends the process with one line on standard error: the installation is incomplete.
void* moduleSymbol(const std::string& library, const char* symbol);
// The same, for a caller that can go on without the library: why it cannot be loaded, as the
// dynamic loader says it.
Result<void*> findModuleSymbol(const std::string& library, const char* symbol);

// The table of functions a library offers through `symbol`, a function that returns it; looked up
// once per process, on the first call.
template <typename Table>
const Table& moduleTable(const char* library, const char* symbol) {
    static const Table* table = reinterpret_cast<const Table* (*)()>(moduleSymbol(library, symbol))();
    return *table;
}

}  // namespace Foundation
