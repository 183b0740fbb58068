// Desktop entries: where the entry of an application id lives, by the XDG base directory rules,
// and the name it gives the application in the user's language.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Application ids name desktop files, and a file name has at most 255 bytes; no application's
// name comes near that either. Longer ones are taken as absent, so that a process cannot make every
// listing carry megabytes of its choosing.
constexpr std::size_t nameLimit = 255;

// One key=value line of an INI-style file such as a desktop entry.
struct IniEntry {
    std::string_view key;
    std::string_view value;
};

// Visits the entries of the first [group] of the text.
template <typename Visit>
void forEachEntry(std::string_view text, std::string_view group, Visit visit) {
    bool inGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (inGroup) return;
            inGroup = line.size() == group.size() + 2 && line.substr(1, group.size()) == group &&
                      line.back() == ']';
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        while (key.ends_with(' ')) key.remove_suffix(1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        visit(IniEntry{key, value});
    }
}

// The Name keys that the locale of the environment (LC_ALL, LC_MESSAGES, LANG) looks for, best
// first; the plain Name is last.
std::vector<std::string> nameKeys();

// The name that a desktop entry's text gives under the best of the keys; absent when it gives
// none, or one that is empty, too long or no UTF-8.
std::optional<std::string> desktopNameIn(std::string_view entry,
                                         const std::vector<std::string>& keys);

// The same, of the entry in the file at path, for the environment's locale.
std::optional<std::string> desktopName(const std::string& path);

// Where the desktop entry of an application id lives; absent when no readable one does.
std::optional<std::string> desktopFileOf(const std::string& id);

}  // namespace platform
