// Any bytes as a Chromium session log: never a crash, a hang or a leak, and reading them in two
// pieces, cut where the first byte says, ends in the same tabs as reading them whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tabs/chromium_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tabs::ChromiumLog whole;
    tabs::readChromiumLog(whole, bytes);
    const auto expected = tabs::activeTabs(whole);

    const std::size_t cut = size == 0 ? 0 : data[0] * size / 256;
    tabs::ChromiumLog pieces;
    tabs::readChromiumLog(pieces, bytes.substr(0, cut));
    tabs::readChromiumLog(pieces, bytes.substr(pieces.consumed));
    if (tabs::activeTabs(pieces) != expected || pieces.consumed != whole.consumed) __builtin_trap();
    return 0;
}
