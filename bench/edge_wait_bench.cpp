// The cost of an edge on the virtual board: from an input change to the
// return of the wait that reports it (real CPU time; the board's own clock
// does not move), on sysfs and on the character device. Items per second
// are events per second on one line.
#include <benchmark/benchmark.h>

#include "korvane.h"
#include "korvane_virtual.h"

namespace kv = korvane_virtual;

static void SysfsEdge(benchmark::State& state) {
    kv::reset();
    kv::setTraceLimit(1);
    korvane_gpio gpio;
    gpio.pinMode(16, "in");
    korvane_edge_event event;
    gpio.waitForEdge(16, korvane_edge::both, 0, &event);  // sets the edge file up
    int level = 0;
    for (auto _ : state) {
        level ^= 1;
        kv::setGpioInput(16, level);
        if (gpio.waitForEdge(16, korvane_edge::both, 1000, &event) != 1) state.SkipWithError("no event");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SysfsEdge);

static void CharacterDeviceEdge(benchmark::State& state) {
    kv::reset();
    kv::setTraceLimit(1);
    kv::addGpioChip("bench", {"IN"});
    korvane_gpio_line line;
    line.requestInput("IN", korvane_edge::both);
    korvane_edge_event event;
    int level = 0;
    for (auto _ : state) {
        level ^= 1;
        kv::setGpioChipInput(0, 0, level);
        if (line.waitForEdge(1000, &event) != 1) state.SkipWithError("no event");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CharacterDeviceEdge);

BENCHMARK_MAIN();
