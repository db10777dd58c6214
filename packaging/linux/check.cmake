# The checks of what the Debian package installs, included by tests/CMakeLists.txt; in the plain
# build only, since the sanitizer build is not what ships.
if(DORVAK_SANITIZE)
    return()
endif()
set(check ${CMAKE_CURRENT_LIST_DIR}/check-package)
add_test(NAME install_validates COMMAND ${check} install ${CMAKE_BINARY_DIR}/staged
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME deb_package COMMAND ${check} deb ${CMAKE_BINARY_DIR}/unpacked
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(deb_package PROPERTIES FIXTURES_SETUP unpacked_package TIMEOUT 300)
list(JOIN DORVAK_ICON_SIZES " " icon_sizes)
set_tests_properties(install_validates deb_package PROPERTIES
                     ENVIRONMENT "DORVAK_ICON_SIZES=${icon_sizes}")
# The packaged program, started from another folder, writes DATA.BIN there.
add_test(NAME installed_program_writes_where_started
         COMMAND tst_endtoend keyboardProducesTheExpectedFile:defaults)
set_tests_properties(installed_program_writes_where_started PROPERTIES
    FIXTURES_REQUIRED unpacked_package
    ENVIRONMENT "DORVAK_PROGRAM=${CMAKE_BINARY_DIR}/unpacked/usr/bin/dorvak-backup-generator")
