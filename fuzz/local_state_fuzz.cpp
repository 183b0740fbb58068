// Any bytes as a Chromium Local State file: never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tabs/profile_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tabs::lastActiveProfiles(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
