#pragma once
#include <compare>

#include "dispatch/DispatchQueue.h"

namespace Foundation {

// A point in time, in seconds since 1970. "Now" reads the same clock as every dispatch deadline,
// so a virtual clock moves dates and timers together.
struct Date {
    double timeIntervalSince1970 = 0;

    static Date now() { return Date{dispatch::now()}; }
    Date addingTimeInterval(double seconds) const { return Date{timeIntervalSince1970 + seconds}; }
    auto operator<=>(const Date&) const = default;
};

}  // namespace Foundation
