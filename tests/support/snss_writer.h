// Writes Chromium session logs for tests: the header, then commands with their exact payloads.
#pragma once

#include <cstdint>
#include <string>

namespace support {

class SnssWriter {
public:
    explicit SnssWriter(std::int32_t version = 3) {
        bytes_ = "SNSS";
        putI32(bytes_, version);
    }

    const std::string& bytes() const { return bytes_; }

    // One record: its size (the id and the payload), the id, the payload.
    SnssWriter& record(std::uint8_t id, const std::string& payload) {
        const auto size = static_cast<std::uint16_t>(payload.size() + 1);
        bytes_.push_back(static_cast<char>(size & 0xff));
        bytes_.push_back(static_cast<char>(size >> 8));
        bytes_.push_back(static_cast<char>(id));
        bytes_ += payload;
        return *this;
    }

    SnssWriter& two(std::uint8_t id, std::int32_t a, std::int32_t b) {
        std::string p;
        putI32(p, a);
        putI32(p, b);
        return record(id, p);
    }
    SnssWriter& tabWindow(std::int32_t window, std::int32_t tab) { return two(0, window, tab); }
    SnssWriter& tabIndex(std::int32_t tab, std::int32_t index) { return two(2, tab, index); }
    SnssWriter& prunedFromBack(std::int32_t tab, std::int32_t index) { return two(5, tab, index); }
    SnssWriter& selectedNavigation(std::int32_t tab, std::int32_t index) {
        return two(7, tab, index);
    }
    SnssWriter& selectedTab(std::int32_t window, std::int32_t index) {
        return two(8, window, index);
    }
    SnssWriter& windowType(std::int32_t window, std::int32_t type) { return two(9, window, type); }
    SnssWriter& prunedFromFront(std::int32_t tab, std::int32_t count) {
        return two(11, tab, count);
    }
    SnssWriter& closed(std::uint8_t id, std::int32_t what) {
        std::string p;
        putI32(p, what);
        putI32(p, 0);  // padding
        putI32(p, 0x12345678);
        putI32(p, 0x01d9);  // a time, 64 bits
        return record(id, p);
    }
    SnssWriter& tabClosed(std::int32_t tab) { return closed(16, tab); }
    SnssWriter& windowClosed(std::int32_t window) { return closed(17, window); }
    SnssWriter& pruned(std::int32_t tab, std::int32_t index, std::int32_t count) {
        std::string p;
        putI32(p, tab);
        putI32(p, index);
        putI32(p, count);
        return record(24, p);
    }
    // SetLastActiveTime: the tab, padding, and the time it was activated, 64 bits.
    SnssWriter& activated(std::int32_t tab) {
        std::string p;
        putI32(p, tab);
        putI32(p, 0);
        putI32(p, 0x0ff98c12);
        putI32(p, 0x2f00);
        return record(21, p);
    }
    SnssWriter& marker() { return record(255, ""); }

    // UpdateTabNavigation: a pickle of the tab, the navigation's index, its URL and its title in
    // UTF-16, then fields this reader does not need.
    SnssWriter& navigation(std::int32_t tab, std::int32_t index, const std::string& url,
                           const std::u16string& title) {
        std::string pickle;
        putI32(pickle, tab);
        putI32(pickle, index);
        putI32(pickle, static_cast<std::int32_t>(url.size()));
        pickle += url;
        pad(pickle);
        putI32(pickle, static_cast<std::int32_t>(title.size()));
        for (const char16_t unit : title) {
            pickle.push_back(static_cast<char>(unit & 0xff));
            pickle.push_back(static_cast<char>(unit >> 8));
        }
        pad(pickle);
        putI32(pickle, 0);  // the encoded page state: empty
        putI32(pickle, 1);  // the transition type
        std::string payload;
        putI32(payload, static_cast<std::int32_t>(pickle.size()));
        return record(6, payload + pickle);
    }

    // A window of the given type holding one tab at one page, selected.
    SnssWriter& window(std::int32_t window, std::int32_t tab, const std::string& url,
                       const std::u16string& title = u"", std::int32_t type = 0) {
        windowType(window, type);
        tabWindow(window, tab);
        tabIndex(tab, 0);
        selectedTab(window, 0);
        navigation(tab, 0, url, title);
        return selectedNavigation(tab, 0);
    }

    // An app window (--app=, an installed web app) as the browser writes it: its one tab, selected
    // and activated, has no place.
    SnssWriter& appWindow(std::int32_t window, std::int32_t tab, const std::string& url) {
        windowType(window, 2).tabWindow(window, tab).selectedTab(window, 0).activated(tab);
        return navigation(tab, 0, url, u"").selectedNavigation(tab, 0);
    }

private:
    static void putI32(std::string& out, std::int32_t value) {
        const auto v = static_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift));
    }
    static void pad(std::string& out) {
        while (out.size() % 4 != 0) out.push_back('\0');
    }

    std::string bytes_;
};

}  // namespace support
