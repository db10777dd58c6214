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
    "WINEPATH=${wine_path}" "WINEQT_FORCE_STDERR_LOGGING=1" "DISPLAY=")

add_test(NAME wine_prefix COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-prefix ${DORVAK_WINEPREFIX})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)

function(dorvak_add_wine_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
    qt_add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT 300
        FIXTURES_REQUIRED wine
        ENVIRONMENT "${DORVAK_WINE_ENVIRONMENT};WINEQT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}")
endfunction()

dorvak_add_wine_test(tst_backupimage SOURCES tst_backupimage.cpp LIBRARIES dorvak_backup)
dorvak_add_wine_test(tst_backupfilewindows SOURCES windows/tst_backupfilewindows.cpp
                     LIBRARIES dorvak_backup)
target_include_directories(tst_backupfilewindows PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_executable(backup_helper windows/backup_helper.cpp)
target_link_libraries(backup_helper PRIVATE dorvak_backup)
target_link_options(backup_helper PRIVATE -municode)
add_dependencies(tst_backupfilewindows backup_helper)

dorvak_add_wine_test(tst_toolkit SOURCES tst_toolkit.cpp LIBRARIES dorvak_ui)
dorvak_add_wine_test(tst_windows SOURCES tst_windows.cpp LIBRARIES dorvak_ui)
