#include "platform/msg/message_ids.h"

namespace cvp {

uint32_t register_message(std::string_view name) {
    if (name.empty()) {
        return 0;
    }
    constexpr uint32_t kFnvOffset = 2166136261u;
    constexpr uint32_t kFnvPrime = 16777619u;
    uint32_t hash = kFnvOffset;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
    constexpr uint32_t kRange = kRegisteredMessageLast - kRegisteredMessageFirst + 1;
    // Fold the high bits in, so that all of the hash decides the number.
    return kRegisteredMessageFirst + ((hash ^ (hash >> 14) ^ (hash >> 28)) % kRange);
}

}  // namespace cvp
