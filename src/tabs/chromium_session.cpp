// The session log of the Chromium family: a header, then size-prefixed commands that the browser
// appends as windows, tabs and navigations change.
#include "tabs/chromium_session.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "platform/text.h"

namespace tabs {
namespace {

using recognition::BrowserTab;
using recognition::TabInfo;

constexpr std::uint32_t magic = 0x53534E53;  // "SNSS", read as a little-endian int32
constexpr std::int32_t version = 3;
constexpr std::size_t headerSize = 8;
constexpr std::uint8_t markerId = 255;

enum Command : std::uint8_t {
    setTabWindow = 0,
    setTabIndexInWindow = 2,
    tabNavigationPathPrunedFromBack = 5,
    updateTabNavigation = 6,
    setSelectedNavigationIndex = 7,
    setSelectedTabInIndex = 8,
    setWindowType = 9,
    tabNavigationPathPrunedFromFront = 11,
    tabClosed = 16,
    windowClosed = 17,
    setLastActiveTime = 21,
    tabNavigationPathPruned = 24,
};

// What one log may make this reader keep. A session of thousands of tabs stays far below the first;
// the browser keeps no more than a few pages either side of a tab's current one, far below the
// second. A hostile log past them costs no more: further tabs are passed over, and of a tab's pages
// those farthest from its current one are dropped.
constexpr std::size_t tabLimit = 5000;
constexpr std::size_t navigationLimit = 24;

// Window types below this hold pages a user takes part in: normal (0), popup (1), and an installed
// web app (2); from it on, developer tools and the like.
constexpr std::int32_t devtoolsWindow = 3;

// Little-endian fields of a payload, each read only while it lies inside.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> u32() {
        if (bytes_.size() - at_ < 4) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
        at_ += 4;
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    std::optional<std::int32_t> i32() {
        const auto value = u32();
        if (!value) return std::nullopt;
        return static_cast<std::int32_t>(*value);
    }
    // count bytes, then padding to a multiple of 4.
    std::optional<std::string_view> padded(std::size_t count) {
        const std::size_t size = (count + 3) & ~std::size_t{3};
        if (count > bytes_.size() || size > bytes_.size() - at_) return std::nullopt;
        const std::string_view value = bytes_.substr(at_, count);
        at_ += size;
        return value;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

std::uint16_t u16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

// A title is UTF-16 from the page, little-endian.
std::string fromUtf16(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = u16(bytes.data() + 2 * i);
    return platform::utf8FromUtf16(units);
}

// Two int32 fields, the payload of most commands.
std::optional<std::pair<std::int32_t, std::int32_t>> pair(std::string_view payload) {
    if (payload.size() != 8) return std::nullopt;
    Reader r(payload);
    return std::pair{*r.i32(), *r.i32()};
}

// Navigations from index on are gone, the later ones move down by count; so does the selection.
void prune(ChromiumTab& tab, std::int32_t index, std::int32_t count) {
    if (count <= 0 || index < 0) return;
    std::map<std::int32_t, ChromiumNavigation> kept;
    for (auto& [at, navigation] : tab.navigations) {
        if (at < index) {
            kept.emplace(at, std::move(navigation));
        } else if (at - index >= count) {
            kept.emplace(at - count, std::move(navigation));
        }
    }
    tab.navigations = std::move(kept);
    // In 64 bits: the selection is whatever the file said, as far from index as it likes.
    if (std::int64_t{tab.selectedNavigation} - index >= count) {
        tab.selectedNavigation -= count;
    } else if (tab.selectedNavigation >= index) {
        tab.selectedNavigation = index;
    }
}

// The tab of that id, made when it is new and the log has room for it.
ChromiumTab* tabFor(ChromiumLog& log, std::int32_t id) {
    const auto at = log.tabs.find(id);
    if (at != log.tabs.end()) return &at->second;
    if (log.tabs.size() >= tabLimit) return nullptr;
    return &log.tabs[id];
}

void updateNavigation(ChromiumLog& log, std::string_view payload) {
    Reader outer(payload);
    const auto size = outer.u32();
    if (!size || *size > payload.size() - 4) return;
    Reader r(payload.substr(4, *size));
    const auto tab = r.i32();
    const auto index = r.i32();
    const auto urlLength = r.i32();
    if (!tab || !index || !urlLength || *urlLength < 0) return;
    const auto url = r.padded(static_cast<std::size_t>(*urlLength));
    const auto titleUnits = r.i32();
    if (!url || !titleUnits || *titleUnits < 0) return;
    const auto titleBytes = r.padded(2 * static_cast<std::size_t>(*titleUnits));
    if (!titleBytes) return;
    // Cut here, before converting, to what a tab may bring in; a title is cut before a lone high
    // surrogate rather than after it. Three UTF-8 bytes at most stand for one UTF-16 unit.
    std::string_view units = titleBytes->substr(0, 2 * (recognition::titleLimit / 3));
    if (units.size() < titleBytes->size() && units.size() >= 2 &&
        (u16(units.data() + units.size() - 2) & 0xFC00) == 0xD800)
        units.remove_suffix(2);
    const auto urlText = platform::decodeUtf8(platform::cutUtf8(*url, recognition::urlLimit));
    std::string title = fromUtf16(units);
    if (!urlText) return;
    ChromiumTab* kept = tabFor(log, *tab);
    if (kept == nullptr) return;
    kept->navigations[*index] = ChromiumNavigation{*urlText, std::move(title)};
    while (kept->navigations.size() > navigationLimit) {
        // Of the first and the last page, the one farther from the current one goes.
        const auto first = kept->navigations.begin();
        const auto last = std::prev(kept->navigations.end());
        const std::int64_t selected = kept->selectedNavigation;
        kept->navigations.erase(selected - first->first >= last->first - selected ? first : last);
    }
}

// The tab that the window shows at that place: of two with the same place, the one placed there
// last, as a tab just opened next to another is.
std::optional<std::int32_t> tabAt(const ChromiumLog& log, std::int32_t window, std::int32_t index) {
    std::optional<std::int32_t> found;
    std::uint64_t placed = 0;
    for (const auto& [id, tab] : log.tabs) {
        if (tab.window != window || tab.index != index) continue;
        if (!found || tab.indexedAt >= placed) {
            found = id;
            placed = tab.indexedAt;
        }
    }
    return found;
}

// Payloads whose size is not the command's own are skipped, as are commands not known here.
void apply(ChromiumLog& log, std::uint8_t id, std::string_view payload) {
    ++log.records;
    if (id == markerId) {
        if (payload.empty()) log.marked = true;
        return;
    }
    if (id == updateTabNavigation) return updateNavigation(log, payload);
    if (id == tabClosed || id == windowClosed) {
        if (payload.size() != 16) return;
        const std::int32_t closed = *Reader(payload).i32();
        if (id == tabClosed) {
            log.tabs.erase(closed);
        } else {
            log.windows.erase(closed);
        }
        return;
    }
    if (id == setLastActiveTime) {
        // The browser writes this when a tab is activated, and writes no new selection when the
        // tab activated stands where the selected one stood. A whole state written anew gives
        // every tab this record before its place, and the window's selection itself: only a tab
        // that has its place is activated by it.
        if (payload.size() != 16) return;
        const std::int32_t activated = *Reader(payload).i32();
        const auto at = log.tabs.find(activated);
        if (at == log.tabs.end() || at->second.indexedAt == 0 || at->second.window < 0) return;
        log.windows[at->second.window].selectedTab = activated;
        return;
    }
    if (id == tabNavigationPathPruned) {
        if (payload.size() != 12) return;
        Reader r(payload);
        const std::int32_t tab = *r.i32(), index = *r.i32(), count = *r.i32();
        if (auto at = log.tabs.find(tab); at != log.tabs.end()) prune(at->second, index, count);
        return;
    }
    const auto fields = pair(payload);
    if (!fields) return;
    const std::int32_t first = fields->first, second = fields->second;
    switch (id) {
        case setTabWindow:
            if (ChromiumTab* tab = tabFor(log, second)) tab->window = first;
            break;
        case setTabIndexInWindow:
            if (ChromiumTab* tab = tabFor(log, first)) {
                tab->index = second;
                tab->indexedAt = log.records;
            }
            break;
        case tabNavigationPathPrunedFromBack:
            if (auto at = log.tabs.find(first); at != log.tabs.end()) {
                std::erase_if(at->second.navigations,
                              [second](const auto& item) { return item.first >= second; });
            }
            break;
        case setSelectedNavigationIndex:
            if (ChromiumTab* tab = tabFor(log, first)) tab->selectedNavigation = second;
            break;
        case setSelectedTabInIndex:
            log.windows[first].selectedIndex = second;
            log.windows[first].selectedTab = tabAt(log, first, second);
            break;
        case setWindowType:
            log.windows[first].typed = true;
            log.windows[first].type = second;
            break;
        case tabNavigationPathPrunedFromFront:
            if (auto at = log.tabs.find(first); at != log.tabs.end()) prune(at->second, 0, second);
            break;
        default:
            break;
    }
}

}  // namespace

void readChromiumLog(ChromiumLog& log, std::string_view bytes) {
    if (log.unreadable) return;
    std::size_t at = 0;
    if (log.consumed == 0) {
        if (bytes.size() < headerSize) return;
        Reader header(bytes.substr(0, headerSize));
        if (*header.u32() != magic || *header.i32() != version) {
            log.unreadable = true;
            return;
        }
        at = headerSize;
    }
    // A zero size or a record cut short is a write still under way: it is read next time.
    while (bytes.size() - at >= 2) {
        const std::uint16_t size = u16(bytes.data() + at);
        if (size == 0 || bytes.size() - at - 2 < size) break;
        const auto id = static_cast<std::uint8_t>(bytes[at + 2]);
        apply(log, id, bytes.substr(at + 3, size - 1u));
        at += 2u + size;
    }
    log.consumed += at;
}

std::vector<BrowserTab> windowTabs(const ChromiumLog& log) {
    std::vector<BrowserTab> found;
    if (!log.marked || log.unreadable) return found;
    // Per window, the tab that was selected, wherever it has moved since; else the tab at the
    // selected place; else its first.
    struct Choice {
        const ChromiumTab* tab = nullptr;
        int rank = 0;  // 2: the selected tab, 1: at the selected place, 0: first so far
    };
    std::map<std::int32_t, Choice> chosen;
    std::map<std::int32_t, std::vector<std::pair<std::int32_t, const ChromiumTab*>>> byWindow;
    for (const auto& [tabId, tab] : log.tabs) {
        const auto window = log.windows.find(tab.window);
        if (window == log.windows.end()) continue;
        byWindow[tab.window].emplace_back(tabId, &tab);
        Choice& choice = chosen[tab.window];
        if (window->second.selectedTab == tabId) {
            choice = Choice{&tab, 2};
        } else if (choice.rank == 2) {
            continue;
        } else if (tab.index == window->second.selectedIndex) {
            if (choice.rank == 0) choice = Choice{&tab, 1};
        } else if (choice.rank == 0 && (choice.tab == nullptr || tab.index < choice.tab->index)) {
            choice.tab = &tab;
        }
    }
    for (auto& [id, tabs] : byWindow) {
        const ChromiumWindow& window = log.windows.at(id);
        if (!window.typed || window.type < 0 || window.type >= devtoolsWindow) continue;
        // In the window's order; of two at one place, the one placed there last first, as tabAt
        // has it.
        std::sort(tabs.begin(), tabs.end(), [](const auto& a, const auto& b) {
            if (a.second->index != b.second->index) return a.second->index < b.second->index;
            return a.second->indexedAt > b.second->indexedAt;
        });
        for (const auto& [tabId, tab] : tabs) {
            if (tab->navigations.empty()) continue;
            // The selected navigation, else the first after it, else the last.
            auto current = tab->navigations.lower_bound(tab->selectedNavigation);
            if (current == tab->navigations.end()) current = std::prev(current);
            const std::string_view url =
                platform::trimView(current->second.url, platform::TrimSet::whitespace);
            if (url.empty()) continue;
            found.push_back(
                BrowserTab{TabInfo{std::string(url),
                                   std::string(platform::trimView(current->second.title,
                                                                  platform::TrimSet::whitespace))},
                           chosen[id].tab == tab,
                           std::to_string(tabId) + "/" + std::to_string(current->first) + " " +
                               std::string(url)});
        }
    }
    return found;
}

std::vector<TabInfo> activeTabs(const ChromiumLog& log) {
    std::vector<TabInfo> shown;
    for (BrowserTab& tab : windowTabs(log)) {
        if (tab.shown) shown.push_back(std::move(tab.info));
    }
    return shown;
}

}  // namespace tabs
