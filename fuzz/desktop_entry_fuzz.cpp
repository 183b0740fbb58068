// Any bytes as a desktop entry: never a crash, a hang or a leak, and a name only when it is
// UTF-8 of at most the longest name taken.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/workspace_linux_desktop.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> keys = {"Name[de_AT@euro]", "Name[de_AT]", "Name[de]",
                                                  "Name"};
    const auto name =
        platform::desktopNameIn(std::string_view(reinterpret_cast<const char*>(data), size), keys);
    if (name &&
        (name->empty() || name->size() > platform::nameLimit || !platform::decodeUtf8(*name)))
        __builtin_trap();
    return 0;
}
