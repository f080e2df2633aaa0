#pragma once
// An allocation that fails while a property list or a suite is read or written becomes an Error,
// never an exception out of the store: such a file is one that cannot be read now (posixCode
// ENOMEM), not a damaged one, and nothing is replaced because of it.
#include <cerrno>
#include <new>
#include <string>

#include "Foundation/Result.h"

namespace Foundation {

inline Error outOfMemory(const std::string& what) {
    Error error = Error::withDescription("not enough memory to " + what);
    error.posixCode = ENOMEM;
    return error;
}

template <typename Body>
auto withoutAllocationFailure(const std::string& what, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return outOfMemory(what);
    }
}

}  // namespace Foundation
