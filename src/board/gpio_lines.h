// The private state of korvane_gpio's edge waits and udev retries, shared by
// the files that define its members.
#pragma once

#include "korvane.h"

#include "platform/platform.h"

#include <map>
#include <memory>

struct korvane_gpio::edge_lines {
    struct Line {
        int fd = -1;
        korvane_edge edge = korvane_edge::both;
        int level = -1;
    };
    std::map<int, Line> lines;
    size_t next = 0;  // where the next look for a woken pin starts
    std::map<int, unsigned long long> exportedAt;  // the seam's clock at each export
    // Without sysfs GPIO: each pin's line request, held while the object lives.
    std::map<int, std::unique_ptr<korvane_gpio_line>> held;

    edge_lines() = default;
    edge_lines(const edge_lines&) = delete;
    edge_lines& operator=(const edge_lines&) = delete;
    ~edge_lines() {
        for (auto& l : lines)
            if (l.second.fd >= 0) korvane_platform::close(l.second.fd);
    }
};
