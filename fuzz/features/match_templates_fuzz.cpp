// Fuzz target: pairs of templates for the matcher. Each template is exactly 808 bytes on the heap, so
// that reading past one is caught. Beyond not crashing, the score must be a multiple of 0.0001 in
// 0..1, and preparing a template with or without candidate screens must not change it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "features/match/matcher.h"
#include "features/template_format.h"

namespace {

namespace f = scancore::features;

std::unique_ptr<uint8_t[]> template_from(const uint8_t* data, size_t size) {
    auto templ = std::make_unique<uint8_t[]>(f::kTemplateBytes);
    std::memset(templ.get(), 0, f::kTemplateBytes);
    std::memcpy(templ.get(), data, size < f::kTemplateBytes ? size : f::kTemplateBytes);
    return templ;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first two bytes of the input are the two count bytes of the first template; a short input
    // leaves the rest zero. The second template starts half-way (or repeats the first).
    const size_t half = size / 2;
    const auto first = template_from(data, size > f::kTemplateBytes ? half : size);
    const auto second = size > f::kTemplateBytes ? template_from(data + half, size - half) : template_from(data, size);

    float score = -7.0f;
    const int result = f::match_templates(first.get(), second.get(), &score);
    if (result == -1) {
        if (score != -7.0f) std::abort();
        if (first[0] <= 100 && second[0] <= 100) std::abort();
        return 0;
    }
    if (result != 1 || !(score >= 0.0f && score <= 1.0f)) std::abort();
    const double steps = static_cast<double>(score) * 10000.0;
    if (std::fabs(steps - std::round(steps)) > 1e-3) std::abort();

    static auto a = std::make_unique<f::PreparedTemplate>();
    static auto b = std::make_unique<f::PreparedTemplate>();
    if (!f::prepare_template(first.get(), *a, f::Screening::With) || !f::prepare_template(second.get(), *b, f::Screening::With)) {
        std::abort();
    }
    if (f::similarity(*a, *b) != score) std::abort();
    f::prepare_template(first.get(), *a, f::Screening::Without);
    f::prepare_template(second.get(), *b, f::Screening::Without);
    if (f::similarity(*a, *b) != score) std::abort();
    return 0;
}
