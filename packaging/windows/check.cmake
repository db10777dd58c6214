# The check of the Windows package as it ships, included by tests/WindowsTests.cmake: it runs
# under the tests' wine prefix and X server (xvfb, xvfb_state, DORVAK_WINE_ENVIRONMENT), after
# the test that makes the zip afresh and unzips it (the fixture "unzipped").
add_executable(program_resources ${CMAKE_CURRENT_LIST_DIR}/program_resources.cpp)
target_link_libraries(program_resources PRIVATE version)
target_link_options(program_resources PRIVATE -municode)
add_test(NAME windows_package
         COMMAND ${xvfb} run ${xvfb_state} ${CMAKE_CURRENT_LIST_DIR}/check-package
                 ${DORVAK_DEPLOY_DIR} ${DORVAK_PACKAGE_ZIP} ${PROJECT_VERSION}
                 $<TARGET_FILE:program_resources>)
# The icon's sizes, as render-icon makes them from resources/renderings: smallest first.
set(icon_sizes ${DORVAK_ICON_SIZES} ${DORVAK_WINDOWS_ICON_SIZES_ALSO})
list(SORT icon_sizes COMPARE NATURAL)
list(JOIN icon_sizes " " icon_sizes)
set_tests_properties(windows_package PROPERTIES
    FIXTURES_REQUIRED "wine;display;unzipped"
    ENVIRONMENT "${DORVAK_WINE_ENVIRONMENT};DORVAK_WINDOWS_ICON_SIZES=${icon_sizes}"
    FAIL_REGULAR_EXPRESSION "FAIL:")
