# Test discovery, and the tests that cannot run under the emulator of a cross
# build (qemu-user). Those stay in ctest's list, labelled not_under_emulator;
# scripts/test.sh leaves that label out of the armel run. Each entry is a
# GoogleTest filter pattern with the reason beside it (the README repeats them).
set(KORVANE_NOT_UNDER_EMULATOR
  # strace (a host program) cannot start an ARM binary without binfmt_misc,
  # and started through qemu-arm it would trace the emulator, not the tool.
  Ziri204Strace.*
  # Fifty serve processes at once, each under its own emulator: a load test
  # of the PC's two cores, which says nothing of the board build that one
  # emulated serve (the other serve tests) does not.
  KorvaneServeLinux.AFleetOfFiftyBoardsEachDiscoveredEachCommandedAlone
)

function(korvane_discover_tests target)
  set(common DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR OR NOT KORVANE_NOT_UNDER_EMULATOR)
    gtest_discover_tests(${target} ${common})
    return()
  endif()
  list(JOIN KORVANE_NOT_UNDER_EMULATOR ":" patterns)
  gtest_discover_tests(${target} ${common} TEST_FILTER "-${patterns}")
  gtest_discover_tests(${target} ${common} TEST_FILTER "${patterns}"
    PROPERTIES LABELS not_under_emulator)
endfunction()
