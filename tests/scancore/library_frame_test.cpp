// Library frame pieces that need no scanner: texts and the language rule, the writability probe, the
// capture-window rules, black-level arithmetic and the dialog hook.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "api/attributes.h"
#include "api/capture_window.h"
#include "api/dialog_hook.h"
#include "api/library_state.h"
#include "api/library_texts.h"
#include "api/lifecycle.h"
#include "api/writable_memory.h"
#include "device/return_codes.h"
#include "fake_driver.h"

// Declared with C linkage. The test below passes only if this function links and returns
// LIVESCAN_SUCCESS.
extern "C" int livescan_header_version_from_c(void);

namespace scancore::testing {
namespace {

TEST(LibraryTexts, PublicHeaderCompilesAsC) { EXPECT_EQ(livescan_header_version_from_c(), LIVESCAN_SUCCESS); }

// GBK bytes of a UTF-8 text, converted here with iconv directly rather than through the library.
std::string gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string in = utf8;
    // GBK needs at most two bytes per character and UTF-8 at least one, so twice the input plus
    // four bytes is room enough.
    std::string out(in.size() * 2 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t left = in.size();
    size_t room = out.size();
    iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    // room counts the bytes left unused. For one 3-byte UTF-8 character the buffer is 10 bytes,
    // room ends at 8, and the result keeps 2 bytes.
    out.resize(out.size() - room);
    return out;
}

// One row per code: the value error_info must return (1 for a known code, -6 otherwise) and the
// text it must write in each language.
struct ErrorTextCase {
    int code;
    int result;
    const char* english;
    const char* chinese;
};

// Codes -1 to -7 and -101 to -103 have texts of their own. Every other code, including 0, positive
// codes and the gaps -8, -100, -104 and -105, returns -6 with the -6 text.
const ErrorTextCase kErrorTexts[] = {
    {-1, 1, "Invalid parameter", "参数错误"},
    {-2, 1, "Not enough memory", "内存分配失败"},
    {-3, 1, "Function isn't achieved", "功能未实现"},
    {-4, 1, "Device not found", "设备不存在"},
    {-5, 1, "Device not initialized", "设备未初始化"},
    {-6, 1, "Invalid error code", "非法的错误号"},
    {-7, 1, "No authorization", "没有授权"},
    {-101, 1, "Device access denied", "未知错误"},
    {-102, 1, "Device access error", "设备访问错误"},
    {-103, 1, "DirectShow initialization failed", "没有足够USB带宽"},
    {-104, -6, "Invalid error code", "非法的错误号"},
    {-105, -6, "Invalid error code", "非法的错误号"},
    {0, -6, "Invalid error code", "非法的错误号"},
    {1, -6, "Invalid error code", "非法的错误号"},
    {-8, -6, "Invalid error code", "非法的错误号"},
    {-100, -6, "Invalid error code", "非法的错误号"},
};

TEST(LibraryErrorInfo, EveryCodeInBothLanguages) {
    for (const ErrorTextCase& c : kErrorTexts) {
        SCOPED_TRACE(c.code);
        char text[256];
        // The 'x' fill makes STREQ fail unless error_info writes its own terminator.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(error_info(c.code, text, false), c.result);
        EXPECT_STREQ(text, c.english);
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(error_info(c.code, text, true), c.result);
        // The Chinese text is checked as GBK bytes, not as UTF-8.
        EXPECT_EQ(std::string(text), gbk(c.chinese));
    }
    // A null buffer is refused with kErrParameter, even for a valid code.
    EXPECT_EQ(error_info(-7, nullptr, false), kErrParameter);
}

TEST(LibraryTexts, Description) {
    char text[1024];
    ASSERT_EQ(describe(text, false), kOk);
    EXPECT_STREQ(text, "API for image capturing of live scan device");
    ASSERT_EQ(describe(text, true), kOk);
    EXPECT_EQ(std::string(text), gbk("活体指纹采集设备应用程序接口, 符合公安部标准 GA/T 626.1-2010. "));
    // Unlike error_info, describe accepts a null buffer and still returns kOk.
    EXPECT_EQ(describe(nullptr, true), kOk);
}

TEST(LibraryTexts, ChineseOnlyForChineseSimplified) {
    struct Case {
        unsigned id;
        bool chinese;
    };
    // Only 0x0804 passes. Ids sharing its low byte (0x0404, 0x0C04, 0x1004, 0x0004), 0x0802, and
    // 0x8804 with the top bit set are all refused, so the whole id is compared.
    const Case cases[] = {{0x0804, true},  {0x0404, false}, {0x0C04, false}, {0x1004, false},
                          {0x0409, false}, {0x0004, false}, {0x0802, false}, {0x8804, false}};
    for (const Case& c : cases) EXPECT_EQ(is_chinese_simplified_language(c.id), c.chinese) << std::hex << c.id;
}

// Both ways of telling: the kernel's populate request with the probe behind it, and the probe alone.
TEST(OutputWritability, TellsWritableFromNotWritable) {
    // Both functions run over the same cases, so they must share one signature taking an address
    // and a length.
    for (auto* check : {&is_writable, &probe_writable}) {
        SCOPED_TRACE(check == &is_writable ? "populate request" : "probe");
        char stack[64];
        // Three pages plus five bytes, probed from offset 1, so the range starts and ends off a
        // page boundary.
        std::vector<char> heap(3 * 4096 + 5);
        EXPECT_TRUE(check(stack, sizeof stack));
        EXPECT_TRUE(check(heap.data() + 1, heap.size() - 1));
        EXPECT_FALSE(check(nullptr, 1));
        static const char kReadOnly[] = "constant";
        // The test expects a const static array to be read-only. The check must report that
        // without faulting.
        EXPECT_FALSE(check(const_cast<char*>(kReadOnly), sizeof kReadOnly));

        // Two pages: the first writable, the second not; a buffer across the boundary is not writable.
        void* pages = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        ASSERT_EQ(mprotect(static_cast<char*>(pages) + 4096, 4096, PROT_READ), 0);
        static_cast<char*>(pages)[10] = 42;
        EXPECT_TRUE(check(static_cast<char*>(pages) + 10, 100));
        EXPECT_EQ(static_cast<char*>(pages)[10], 42);  // probing keeps the contents
        // 4000 + 200 reaches byte 4200, which is 104 bytes into the read-only second page.
        EXPECT_FALSE(check(static_cast<char*>(pages) + 4000, 200));
        munmap(pages, 8192);
        // Once the pages are unmapped, the same address must read as not writable rather than
        // crash the check.
        EXPECT_FALSE(check(pages, 1));

        // Long buffers are probed in batches of pages: a page that cannot be written is found in the first
        // batch, in a later one and on the last page, and the contents stay as they were.
        constexpr size_t kPages = 600;
        char* big = static_cast<char*>(
            mmap(nullptr, kPages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(static_cast<void*>(big), MAP_FAILED);
        for (size_t p = 0; p < kPages; ++p) big[p * 4096] = static_cast<char>(p);
        EXPECT_TRUE(check(big + 1, kPages * 4096 - 1));
        // Page 3 lies in the first batch, page 300 in a later one, and page 599 is the last page.
        // Each is made read-only on its own and then restored.
        for (const size_t blocked : {size_t{3}, size_t{300}, kPages - 1}) {
            ASSERT_EQ(mprotect(big + blocked * 4096, 4096, PROT_READ), 0);
            EXPECT_FALSE(check(big, kPages * 4096)) << "read-only page " << blocked;
            // A range ending exactly where the blocked page begins is still writable, so the check
            // never looks past the given length.
            EXPECT_TRUE(check(big, blocked * 4096)) << "up to page " << blocked;
            ASSERT_EQ(mprotect(big + blocked * 4096, 4096, PROT_READ | PROT_WRITE), 0);
        }
        // A hole left by munmap inside the range must also count as not writable.
        ASSERT_EQ(munmap(big + 400 * 4096, 4096), 0);
        EXPECT_FALSE(check(big, kPages * 4096)) << "unmapped page 400";
        for (size_t p = 0; p < kPages; ++p) {
            if (p == 400) continue;
            ASSERT_EQ(big[p * 4096], static_cast<char>(p)) << "page " << p;
        }
        munmap(big, kPages * 4096);
    }
}

TEST(CaptureWindowRules, Table) {
    struct Case {
        CaptureWindow window;
        bool valid;
    };
    // The table pins these rules. x and y must not be negative. Width and height must be at least
    // 240, so 236 and 239 fail. The window must fit in 640 by 640: 400 + 240 passes and 401 + 240
    // fails. A width of 242 is refused.
    const Case cases[] = {
        {{0, 0, 640, 640}, true},     {{0, 0, 242, 300}, false},   {{400, 0, 240, 240}, true},
        {{401, 0, 240, 240}, false},  {{0, 0, 240, 239}, false},   {{0, 400, 240, 240}, true},
        {{0, 401, 240, 240}, false},  {{-1, 0, 240, 240}, false},  {{0, -4, 240, 240}, false},
        {{0, 0, 644, 240}, false},    {{0, 0, 240, 641}, false},   {{0, 0, 236, 240}, false},
        {{120, 200, 400, 400}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.window.x, c.window.y, c.window.width, c.window.height}));
        EXPECT_EQ(is_valid_capture_window(c.window), c.valid);
    }
}

TEST(BlackLevelArithmetic, Arithmetic) {
    // When bit 0 of the code is set, decode subtracts 256 from the base: 300 - 256 = 44 and 100 -
    // 256 = -156. Codes 0x0000 and 0xFFFE leave the base unchanged.
    EXPECT_EQ(decode_black_level(0x0001, 300), 44);
    EXPECT_EQ(decode_black_level(0x0000, 300), 300);
    EXPECT_EQ(decode_black_level(0xFFFE, 16), 16);
    EXPECT_EQ(decode_black_level(0x0003, 100), -156);

    uint8_t block[23] = {};
    // Encoding 44 stores 44 + 256 = 300 at offset 19. At offset 21 it stores 300 + 0x0105 - 0x0110
    // = 289.
    encode_black_level(block, 44, 0x0110, 0x0105);
    EXPECT_EQ(lyra::proto::get_u16(block + 17), 0x1499);
    EXPECT_EQ(lyra::proto::get_u16(block + 19), 300);
    EXPECT_EQ(lyra::proto::get_u16(block + 21), 300 + 0x0105 - 0x0110);
    // Here 0 + 256 + 0 - 0x200 = -256, which is kept in 16 bits as 0xFF00.
    encode_black_level(block, 0, 0x0200, 0x0000);  // 256 + 0 - 512 wraps in 16 bits
    EXPECT_EQ(lyra::proto::get_u16(block + 21), 0xFF00);
}

// ---- the dialog hook --------------------------------------------------------------------------------

class RecordingSink final : public SetupDialogSink {
public:
    std::vector<std::pair<int, int>> changes;
    // The dialog thread below polls close_reason while post_close writes it from the test thread,
    // so it is atomic.
    std::atomic<int> close_reason{0};
    void post_attribute_changed(int slider, int value) noexcept override { changes.emplace_back(slider, value); }
    void post_close(int reason) noexcept override { close_reason = reason; }
};

TEST(SetupDialogHookTest, CloseWaitsForTheDialogToEnd) {
    SetupDialogHook hook;
    RecordingSink sink;
    // With no sink published there is nothing to wait for, so close_and_wait reports success at
    // once.
    EXPECT_TRUE(hook.close_and_wait(kCloseByLibrary, std::chrono::milliseconds(10)));  // none open
    hook.publish(&sink);
    // The dialog's own thread ends it once it has received the close request.
    std::thread dialog([&] {
        while (sink.close_reason == 0) std::this_thread::yield();
        hook.unpublish(&sink);
    });
    EXPECT_TRUE(hook.close_and_wait(kCloseByLibrary, std::chrono::seconds(60)));
    dialog.join();
    EXPECT_EQ(sink.close_reason, kCloseByLibrary);
    EXPECT_FALSE(hook.is_open());
}

TEST(SetupDialogHookTest, ADialogThatDoesNotEndIsForgottenAfterTheWait) {
    SetupDialogHook hook;
    RecordingSink sink;
    hook.publish(&sink);
    // The sink never unpublishes, so the 10 ms wait runs out and close_and_wait returns false. The
    // hook still drops the sink: is_open turns false and a later notify_attribute reaches nobody.
    EXPECT_FALSE(hook.close_and_wait(kCloseByLibrary, std::chrono::milliseconds(10)));
    EXPECT_FALSE(hook.is_open());
    hook.notify_attribute(kSliderContrast, 5);
    EXPECT_TRUE(sink.changes.empty());
}

// A scanner whose attributes live in `values` (index: set code), for the attribute functions.
struct AttributeScanner {
    FakeProvider provider;
    std::shared_ptr<FakeDevice> device = make_scanner();
    std::map<uint8_t, uint16_t> values;
    // state is built from provider, so provider must be declared first; members are initialised in
    // declaration order.
    LibraryState state{provider};
    AttributeScanner() {
        provider.devices["CvLyra-0"] = device;
        device->vendor = [this](const VendorCall& call, uint8_t* data, uint32_t length, uint32_t* moved) {
            // Even codes 0xB2 to 0xB8 act as sets: the request's value is stored under its code.
            if (call.code >= 0xB2 && call.code <= 0xB9 && call.code % 2 == 0) values[call.code] = call.value;
            // Odd codes 0xB3 to 0xB9 read back one byte, the value stored under the code one
            // below.
            if (call.code >= 0xB3 && call.code <= 0xB9 && call.code % 2 == 1 && length > 0)
                data[0] = uint8_t(values[uint8_t(call.code - 1)]);
            if (call.code == 0xBC && length >= 18) {  // ranges: rate 6-15, levels 10-200, exposure 1-100
                // The array holds two bytes of rate range, then three pairs of 16-bit values
                // written low byte first. So 10,0 and 200,0 mean 10 and 200, and 1,0 and 100,0
                // mean 1 and 100.
                const uint8_t r[18] = {6, 15, 10, 0, 200, 0, 10, 0, 200, 0, 1, 0, 100, 0};
                std::memcpy(data, r, 18);
            }
            *moved = length;
            // Failing 0xE3 leaves the library with no default blocks. Every other request succeeds
            // and moves the full length.
            return call.code != 0xE3;  // no default blocks
        };
    }
    // Collects the codes of calls with direction 0, in the order they were made.
    std::vector<uint8_t> sets() {
        std::vector<uint8_t> codes;
        for (const VendorCall& c : device->vendor_calls)
            if (c.direction == 0) codes.push_back(c.code);
        return codes;
    }
};

TEST(AttributeCache, SetSendsOnlyChangesClampedAndTellsTheDialog) {
    AttributeScanner scanner;
    ASSERT_EQ(init(scanner.state), kOk);
    RecordingSink sink;
    scanner.state.dialog.publish(&sink);
    // Clears the requests from Init so that only the set below is counted.
    scanner.device->vendor_calls.clear();

    ImageAttributes a{10, 50, 250, 150};  // frame rate, brightness, contrast, exposure
    // Contrast 250 and exposure 150 are above the 200 and 100 limits the device reported, so they
    // are clamped. Brightness 50 and rate 10 are in range and pass unchanged.
    ASSERT_EQ(set_image_attributes(scanner.state, 0, &a), 1);
    EXPECT_EQ(a.contrast, 200);  // clamped and written back
    EXPECT_EQ(a.exposure, 100);
    EXPECT_EQ(scanner.sets(), (std::vector<uint8_t>{0xB8, 0xB6, 0xB4, 0xB2}));  // exposure first, rate last
    EXPECT_EQ(scanner.values[0xB6], 200);
    // The dialog gets slider index and value in the same order as the sets: exposure 100, contrast
    // 200, brightness 50, rate 10.
    EXPECT_EQ(sink.changes, (std::vector<std::pair<int, int>>{{0, 100}, {1, 200}, {2, 50}, {3, 10}}));

    scanner.device->vendor_calls.clear();
    sink.changes.clear();
    ImageAttributes same = a;
    // Setting the same values again sends no request and notifies no dialog, so the cache is
    // compared before anything is written.
    ASSERT_EQ(set_image_attributes(scanner.state, 0, &same), 1);
    EXPECT_TRUE(scanner.sets().empty());
    EXPECT_TRUE(sink.changes.empty());
    scanner.state.dialog.unpublish(&sink);
}

}  // namespace
}  // namespace scancore::testing
