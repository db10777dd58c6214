# The tests of the arm64 build, which run here under user-mode emulation
# (CMAKE_CROSSCOMPILING_EMULATOR, scripts/run-arm64): the suites that it shares with the Linux
# build, with what emulation needs besides, and its own end-to-end test of the package.

# Qt can start no process under qemu 7.2 without this library, which qemu preloads into every test
# (arm64/StartProcessesUnderQemu.cpp). A new process there spends its first milliseconds
# translating code that the test has not run itself: tests that stop one at random moments of
# its work wait that many times longer. DORVAK_TEST_EMULATOR tells the tests what runs them, for
# the few calls that the emulator does not pass to the kernel.
add_library(start_processes_under_qemu MODULE arm64/StartProcessesUnderQemu.cpp)
set(dorvak_emulation_environment
    "QEMU_SET_ENV=LD_PRELOAD=$<TARGET_FILE:start_processes_under_qemu>" DORVAK_TEST_SLOWDOWN=5
    DORVAK_TEST_EMULATOR=qemu-user)
# That the emulation gives the other suites what they need.
dorvak_add_test(tst_emulation SOURCES arm64/tst_emulation.cpp)

# The package, unpacked, as the Linux build checks it, and the program in it under emulation on
# an X server, driven by xdotool key events from another folder, where it writes DATA.BIN; in a
# session bus of its own, whose accessibility bus carries the message box's text.
include(${PROJECT_SOURCE_DIR}/packaging/linux/check.cmake)
add_test(NAME arm64_endtoend
         COMMAND dbus-run-session -- ${CMAKE_CURRENT_SOURCE_DIR}/arm64/endtoend
                 ${CMAKE_CURRENT_BINARY_DIR}/endtoend ${CMAKE_CROSSCOMPILING_EMULATOR}
                 ${CMAKE_BINARY_DIR}/unpacked/usr/bin/dorvak-backup-generator)
set_tests_properties(arm64_endtoend PROPERTIES FIXTURES_REQUIRED unpacked_package TIMEOUT 300)
