// Where the platform's browsers keep their profiles, and which of those a running browser uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/workspace_records.h"

namespace platform {

// A user-data folder of a Chromium-family browser, holding its profiles (Default, Profile 1, ...)
// or, for some browsers, being one; and the browser process that holds it, where its pid means
// something here (a flatpak's is its sandbox's own), or else the id of the sandbox it runs in.
struct ChromiumFolder {
    std::string path;
    std::optional<std::int32_t> holder;
    std::optional<std::string> appId{};
    // The folder's stamp as it was found in use, so that what reads the folder next need not look
    // at it again; absent where it was not taken. It says when the folder was looked at, not which
    // folder it is.
    std::optional<FileStamp> stamp{};

    bool operator==(const ChromiumFolder& other) const {
        return path == other.path && holder == other.holder && appId == other.appId;
    }
};

// The folders of the browsers that are running now. A folder left behind by a browser that ended
// or crashed is not among them. No folder is looked at for a browser the listing does not show.
std::vector<ChromiumFolder> chromiumFoldersInUse(const Listing& running);

// The folders where Firefox keeps profiles.ini, where the listing shows a Firefox that may be
// using one; whether it does is for its profiles' locks to say. Good until the next call.
const std::vector<std::string>& firefoxRoots(const Listing& running);

}  // namespace platform
