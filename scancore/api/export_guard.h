// Runs the body of a C export on the process-wide library state, so that no exception ever leaves the
// library: a failure inside becomes the export's failure result.
#pragma once

#include "api/library_state.h"

namespace scancore {

template <class Result, class Body>
Result guarded(Result on_failure, Body&& body) noexcept {
    try {
        LibraryState* state = library_instance();
        if (state == nullptr) return on_failure;
        return body(*state);
    } catch (...) {
        return on_failure;
    }
}

}  // namespace scancore
