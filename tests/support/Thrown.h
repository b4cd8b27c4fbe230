#pragma once

#include "serial/TSerErr.h"

namespace vindelor::testing {

// Runs f and returns the TSerErr it throws (code -1 and "no error" when it throws none).
template <typename F>
serial::TSerErr Thrown(F&& f) {
    try {
        f();
    } catch (const serial::TSerErr& e) {
        return e;
    }
    return serial::TSerErr(-1, "no error");
}

}  // namespace vindelor::testing
