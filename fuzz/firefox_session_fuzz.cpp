// Any bytes as Firefox's session file, and as the JSON inside one: never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tabs/firefox_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)tabs::readFirefoxSession(bytes);
    (void)tabs::firefoxTabs(bytes);
    return 0;
}
