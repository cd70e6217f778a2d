// The two feature exports over a stand-in channel check: the check's answer comes back unchanged and
// nothing is touched; with a usable channel, unusable buffers give -1 instead of a crash.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bitmap_fixture.h"
#include "fake_channel_check.h"
#include "features/template_format.h"
#include "livescan.h"
#include "synthetic_templates.h"

namespace {

namespace f = scancore::features;

class FeatureExports : public ::testing::Test {
protected:
    void TearDown() override { fake_channel::answer(1); }
};

// Memory that may be read but not written, holding the given bytes (zeros after them).
class ReadOnlyBytes {
public:
    explicit ReadOnlyBytes(const std::vector<uint8_t>& content) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (std::max<std::size_t>(content.size(), 1) + page - 1) / page * page;
        memory_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory_ == MAP_FAILED) return;
        if (!content.empty()) std::memcpy(memory_, content.data(), content.size());
        mprotect(memory_, size_, PROT_READ);
    }
    ~ReadOnlyBytes() {
        if (memory_ != MAP_FAILED) munmap(memory_, size_);
    }
    ReadOnlyBytes(const ReadOnlyBytes&) = delete;
    ReadOnlyBytes& operator=(const ReadOnlyBytes&) = delete;
    unsigned char* bytes() const { return static_cast<unsigned char*>(memory_); }

private:
    void* memory_ = MAP_FAILED;
    std::size_t size_ = 0;
};

TEST_F(FeatureExports, ReturnTheChannelCheckFailureUntouched) {
    std::vector<uint8_t> bitmap = fixture::uniform_bitmap(640, 255);
    const std::vector<uint8_t> before = bitmap;
    const synthetic::TemplateBytes templ = synthetic::to_template(synthetic::Finger{});
    for (const int code : {LIVESCAN_ERR_NO_DEVICE, LIVESCAN_ERR_NOT_INITIALISED}) {
        fake_channel::answer(code);
        std::array<uint8_t, f::kTemplateBytes> out;
        out.fill(0xA5);
        float score = -7.0f;
        EXPECT_EQ(LIVESCAN_FeatureExtractMem(bitmap.data(), static_cast<int>(bitmap.size()), out.data()), code);
        EXPECT_EQ(LIVESCAN_FeatureMatchMem(const_cast<uint8_t*>(templ.data()), const_cast<uint8_t*>(templ.data()), &score), code);
        // The check comes first: even null pointers get its answer.
        EXPECT_EQ(LIVESCAN_FeatureExtractMem(nullptr, 0, nullptr), code);
        EXPECT_EQ(LIVESCAN_FeatureMatchMem(nullptr, nullptr, nullptr), code);
        EXPECT_EQ(bitmap, before);
        EXPECT_EQ(out[0], 0xA5);
        EXPECT_EQ(score, -7.0f);
    }
}

TEST_F(FeatureExports, CheckTheActiveChannel) {
    float score = 0;
    LIVESCAN_FeatureMatchMem(nullptr, nullptr, &score);
    EXPECT_EQ(fake_channel::last_channel(), 0);
}

TEST_F(FeatureExports, ExtractAndMatchOnAUsableChannel) {
    std::vector<uint8_t> bitmap = fixture::uniform_bitmap(640, 255);
    std::array<uint8_t, f::kTemplateBytes> out{};
    EXPECT_EQ(LIVESCAN_FeatureExtractMem(bitmap.data(), static_cast<int>(bitmap.size()), out.data()), 10);

    std::mt19937 rng(1);
    synthetic::TemplateBytes templ = synthetic::to_template(synthetic::random_finger(rng, 40));
    float score = 0;
    EXPECT_EQ(LIVESCAN_FeatureMatchMem(templ.data(), templ.data(), &score), 1);
    EXPECT_FLOAT_EQ(score, 0.99f);
    templ[0] = 101;
    EXPECT_EQ(LIVESCAN_FeatureMatchMem(templ.data(), templ.data(), &score), -1);
}

TEST_F(FeatureExports, UnwritableBuffersAreBadParameters) {
    std::vector<uint8_t> bitmap = fixture::uniform_bitmap(160, 255);
    const ReadOnlyBytes fixed_bitmap(bitmap);
    const ReadOnlyBytes fixed_zeros({});
    std::array<uint8_t, f::kTemplateBytes> out;
    out.fill(0xA5);
    // The template is written and the image may be rewritten: both must be writable.
    EXPECT_EQ(LIVESCAN_FeatureExtractMem(bitmap.data(), static_cast<int>(bitmap.size()), fixed_zeros.bytes()), -1);
    EXPECT_EQ(LIVESCAN_FeatureExtractMem(fixed_bitmap.bytes(), static_cast<int>(bitmap.size()), out.data()), -1);
    EXPECT_EQ(out[0], 0xA5);
    // The score is written; the templates are only read, so read-only ones are fine.
    std::mt19937 rng(2);
    synthetic::TemplateBytes templ = synthetic::to_template(synthetic::random_finger(rng, 20));
    float score = -7.0f;
    EXPECT_EQ(LIVESCAN_FeatureMatchMem(templ.data(), templ.data(), reinterpret_cast<float*>(fixed_zeros.bytes())), -1);
    EXPECT_EQ(LIVESCAN_FeatureMatchMem(fixed_zeros.bytes(), templ.data(), &score), 1);
    EXPECT_EQ(score, 0.0f);
}

}  // namespace
