// Desktop entries, found by the XDG base directory rules and read for their localized Name.
#include "platform/linux/workspace_linux_desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/procfs.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string unescapeValue(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        switch (s[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            default:
                out.push_back(s[i]);
                break;
        }
    }
    return out;
}

}  // namespace

// A locale such as de_AT.UTF-8@euro looks for Name[de_AT@euro], Name[de_AT], Name[de@euro],
// Name[de], then Name.
std::vector<std::string> nameKeys() {
    std::string_view locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    std::vector<std::string> keys;
    if (!locale.empty() && locale != "C" && locale != "POSIX") {
        const auto at = locale.find('@');
        const std::string_view modifier = at == std::string_view::npos ? "" : locale.substr(at);
        const std::string_view base = locale.substr(0, std::min(locale.find('.'), at));
        const auto underscore = base.find('_');
        const std::string_view lang = base.substr(0, underscore);
        auto key = [](std::string_view tag) { return "Name[" + std::string(tag) + "]"; };
        if (underscore != std::string_view::npos) {
            if (!modifier.empty()) keys.push_back(key(std::string(base) + std::string(modifier)));
            keys.push_back(key(base));
        }
        if (!modifier.empty()) keys.push_back(key(std::string(lang) + std::string(modifier)));
        keys.push_back(key(lang));
    }
    keys.emplace_back("Name");
    return keys;
}

std::optional<std::string> desktopNameIn(std::string_view entry,
                                         const std::vector<std::string>& keys) {
    std::size_t best = keys.size();
    std::string name;
    forEachEntry(entry, "Desktop Entry", [&](const IniEntry& line) {
        const auto rank = std::find(keys.begin(), keys.end(), line.key) - keys.begin();
        if (static_cast<std::size_t>(rank) < best) {
            best = static_cast<std::size_t>(rank);
            name = unescapeValue(line.value);
        }
    });
    if (best == keys.size() || name.empty() || name.size() > nameLimit) return std::nullopt;
    return decodeUtf8(name);
}

std::optional<std::string> desktopName(const std::string& path) {
    std::string text;
    if (procfs::readFileAt(AT_FDCWD, path, text) != procfs::Read::ok) return std::nullopt;
    return desktopNameIn(text, nameKeys());
}

std::optional<std::string> desktopFileOf(const std::string& id) {
    std::vector<std::string> roots;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && *dataHome == '/') {
        roots.emplace_back(dataHome);
    } else if (home != nullptr && *home == '/') {
        roots.push_back(std::string(home) + "/.local/share");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs =
        dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        if (dir.starts_with('/')) roots.emplace_back(dir);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    for (const std::string& root : roots) {
        std::string path = root + "/applications/" + id + ".desktop";
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return std::nullopt;
}

}  // namespace platform
