/*
 * Builds the whole line, pid prefix and newline included, in one string so that a single write_all
 * call carries it.
 */
#include "platform/log/diagnostic.h"

#include "platform/core/io.h"

#include <unistd.h>

#include <string>

namespace cvp {

void diagnostic(std::string_view text) {
    std::string line = "cvlyra[" + std::to_string(::getpid()) + "]: ";
    line.append(text);
    line.push_back('\n');
    write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace cvp
