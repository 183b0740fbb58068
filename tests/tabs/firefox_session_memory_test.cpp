// What reading a session costs in memory while it is read, counted by this program's own
// allocation functions.
#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/mozlz4_writer.h"
#include "tabs/firefox_session.h"

namespace {

std::atomic<std::size_t> live = 0, peak = 0;

std::size_t sizeOf(void* block) {
#if defined(__APPLE__)
    return malloc_size(block);
#else
    return malloc_usable_size(block);
#endif
}

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    const std::size_t now = live += sizeOf(block);
    for (std::size_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return block;
}

void release(void* block) {
    if (block == nullptr) return;
    live -= sizeOf(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}

namespace {

// A page's title of five million emoji, 20 MB of JSON that compresses to a few hundred KB: read
// within a small multiple of what a tab's texts are cut to, not of the text's size.
TEST(FirefoxSessionMemory, AHugeTitleIsCutAsItIsRead) {
    std::string title;
    title.reserve(20'000'000);
    for (int i = 0; i < 5'000'000; ++i) title += "\xf0\x9f\x98\x80";
    const std::string file = support::mozLz4(
        R"({"windows":[{"tabs":[{"entries":[{"url":"https://us02web.zoom.us/j/1","title":")" +
        title + R"("}],"index":1}],"selected":1}]})");
    title.clear();
    title.shrink_to_fit();
    const std::size_t before = live;
    peak = before;
    const auto found = tabs::readFirefoxSession(file);
    const std::size_t most = peak - before;
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ(found->front().info.title.size(), recognition::titleLimit);
    EXPECT_LT(most, std::size_t(1) << 20) << "bytes at most while reading " << file.size();
}

}  // namespace
