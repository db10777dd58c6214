# The tests of the Windows build, run under wine (CMAKE_CROSSCOMPILING_EMULATOR) in a wine prefix
# of this build tree's own. Wine passes no variable starting with QT_ to the program, so the
# platform goes in WINEQT_QPA_PLATFORM; QtTest writes to the console only with
# WINEQT_FORCE_STDERR_LOGGING.
set(DORVAK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(wine_path ${DORVAK_WINDOWS_QT}/bin)
foreach(dll IN LISTS DORVAK_RUNTIME_DLLS)
    get_filename_component(folder ${dll} DIRECTORY)
    list(APPEND wine_path ${folder})
endforeach()
list(REMOVE_DUPLICATES wine_path)
list(TRANSFORM wine_path PREPEND "Z:")
string(REPLACE "/" "\\" wine_path "${wine_path}")
string(REPLACE ";" "\\;" wine_path "${wine_path}")
set(DORVAK_WINE_ENVIRONMENT
    "WINEPREFIX=${DORVAK_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
    "WINEPATH=${wine_path}" "WINEQT_FORCE_STDERR_LOGGING=1")

add_test(NAME wine_prefix COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-prefix ${DORVAK_WINEPREFIX})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)

# An X server for the tests that show real windows through wine's own display driver, one test at
# a time: keys go to the window under the pointer, the windows have the same titles, and the
# display's resolution is the prefix's (at-dpi).
set(xvfb ${CMAKE_CURRENT_SOURCE_DIR}/windows/xvfb)
set(at_dpi ${CMAKE_CURRENT_SOURCE_DIR}/windows/at-dpi)
set(xvfb_state ${CMAKE_CURRENT_BINARY_DIR}/xvfb.state)
add_test(NAME xvfb_start COMMAND ${xvfb} start ${xvfb_state})
add_test(NAME xvfb_stop COMMAND ${xvfb} stop ${xvfb_state})
set_tests_properties(xvfb_start PROPERTIES FIXTURES_SETUP display)
set_tests_properties(xvfb_stop PROPERTIES FIXTURES_CLEANUP display
                     ENVIRONMENT "WINEPREFIX=${DORVAK_WINEPREFIX}")

# A test that shows real windows through wine's own display driver: COMMAND... on the X server
# with the prefix at DPI and at a font smoothing, grayscale unless SMOOTHING names another
# (at-dpi), one such test at a time, since the resolution and the smoothing are the prefix's.
#   dorvak_add_display_test(NAME DPI [SMOOTHING grayscale|cleartype] COMMAND...)
function(dorvak_add_display_test name dpi)
    set(smoothing grayscale)
    set(command ${ARGN})
    list(GET command 0 first)
    if(first STREQUAL "SMOOTHING")
        list(GET command 1 smoothing)
        list(REMOVE_AT command 0 1)
    endif()
    add_test(NAME ${name} COMMAND ${xvfb} run ${xvfb_state} ${at_dpi} ${dpi} ${smoothing} ${command})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT 300 FIXTURES_REQUIRED "wine;display" RESOURCE_LOCK display
        ENVIRONMENT "${DORVAK_WINE_ENVIRONMENT}")
endfunction()

# A test program under wine. Every wine process of the prefix gets the same display: the first one
# starts wine's desktop process for all, and one started without a display leaves the others
# without windows. ON_DISPLAY: on the windows platform, the one the program uses, at 100 %;
# otherwise on the offscreen one.
function(dorvak_add_wine_test name)
    cmake_parse_arguments(ARG "ON_DISPLAY" "" "SOURCES;LIBRARIES" ${ARGN})
    qt_add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
    set(program ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    if(ARG_ON_DISPLAY)
        dorvak_add_display_test(${name} 96 ${program})
    else()
        add_test(NAME ${name} COMMAND ${xvfb} run ${xvfb_state} ${program})
        set_tests_properties(${name} PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED "wine;display"
            ENVIRONMENT "${DORVAK_WINE_ENVIRONMENT};WINEQT_QPA_PLATFORM=offscreen")
    endif()
endfunction()

add_subdirectory(backup)

# The package as a user gets it: made, unzipped, and driven under wine by key events.
set(unzipped ${CMAKE_BINARY_DIR}/unzipped)
add_test(NAME windows_zip
         COMMAND ${CMAKE_COMMAND} -DZIP=${DORVAK_PACKAGE_ZIP} -DDESTINATION=${unzipped}
                 -DBUILD_DIR=${CMAKE_BINARY_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/unzip.cmake)
set_tests_properties(windows_zip PROPERTIES FIXTURES_SETUP unzipped TIMEOUT 300)
dorvak_add_display_test(windows_endtoend 96 ${CMAKE_CURRENT_SOURCE_DIR}/windows/endtoend
    ${unzipped}/${DORVAK_PACKAGE_NAME}/dorvak-backup-generator.exe
    $<TARGET_FILE:backup_helper> ${CMAKE_CURRENT_BINARY_DIR}/endtoend)
set_property(TEST windows_endtoend APPEND PROPERTY FIXTURES_REQUIRED unzipped)
set_tests_properties(windows_endtoend PROPERTIES FAIL_REGULAR_EXPRESSION "FAIL:")

# What the package holds, checked where the package is made.
include(${PROJECT_SOURCE_DIR}/packaging/windows/check.cmake)

# The offscreen platform of Qt for Windows has no fonts: the windows are tested on the real one.
dorvak_add_wine_test(tst_toolkit ON_DISPLAY SOURCES ui/tst_toolkit.cpp LIBRARIES dorvak_ui)
foreach(test IN LISTS dorvak_window_tests dorvak_look_tests)
    dorvak_add_wine_test(tst_${test} ON_DISPLAY SOURCES ui/tst_${test}.cpp
                         LIBRARIES window_test_support)
endforeach()
target_compile_definitions(tst_captions PRIVATE DORVAK_VERSION="${PROJECT_VERSION}")
# Those of the look again at Windows' other usual scales: 125 %, 150 % and 200 %.
foreach(dpi 120 144 192)
    foreach(test IN LISTS dorvak_look_tests)
        dorvak_add_display_test(tst_${test}_${dpi}dpi ${dpi}
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tst_${test}>)
    endforeach()
endforeach()

# The words that the main window and the message box draw, read back from the screen by OCR at
# each of those scales, with each smoothing that Windows offers (tests/read-drawn-text).
qt_add_executable(drawn_text ui/DrawnText.cpp)
target_link_libraries(drawn_text PRIVATE dorvak_ui Qt6::Test)
foreach(dpi 96 120 144 192)
    foreach(smoothing grayscale cleartype)
        dorvak_add_display_test(drawn_text_${dpi}dpi_${smoothing} ${dpi} SMOOTHING ${smoothing}
            ${CMAKE_CURRENT_SOURCE_DIR}/read-drawn-text
            ${CMAKE_CURRENT_BINARY_DIR}/drawn-text/${dpi}dpi-${smoothing}
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:drawn_text>)
    endforeach()
endforeach()
