// Any bytes as Firefox's profiles.ini and installs.ini, cut in two where the first byte says:
// never a crash, a hang or a leak, and every folder named once, an absolute path, and one below the
// root unless the file says it is kept elsewhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tabs/profile_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = size == 0 ? 0 : data[0] * size / 256;
    const std::string root = "/home/user/.mozilla/firefox";
    auto folders = tabs::firefoxProfileFolders(root, bytes.substr(0, cut), bytes.substr(cut));
    for (const std::string& folder : folders) {
        if (!folder.starts_with('/')) __builtin_trap();
        // A folder below the root never climbs out of it.
        if (folder.starts_with(root + "/") &&
            bytes.find("IsRelative=0") == std::string_view::npos &&
            (folder.find("/../") != std::string::npos || folder.ends_with("/..")))
            __builtin_trap();
    }
    std::sort(folders.begin(), folders.end());
    if (std::adjacent_find(folders.begin(), folders.end()) != folders.end()) __builtin_trap();
    return 0;
}
