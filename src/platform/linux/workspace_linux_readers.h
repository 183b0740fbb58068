// The listing's reads of many processes at once, shared among a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Calls read(i) for each i below count and returns once every call has returned. From a few
// hundred on, up to three helper threads, one per further core we may run on, take their share;
// so each call must touch only what belongs to its own i.
void readShared(std::size_t count, const std::function<void(std::size_t)>& read);

}  // namespace platform
