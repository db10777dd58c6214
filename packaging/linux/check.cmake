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
# A cross build's package: its architecture, and the binary tools that read its program.
if(CMAKE_CROSSCOMPILING)
    set_property(TEST deb_package APPEND PROPERTY ENVIRONMENT
                 DEB_ARCHITECTURE=${DORVAK_DEB_ARCHITECTURE} NM=${CMAKE_NM} READELF=${CMAKE_READELF})
endif()
# The packaged program, started from another folder, writes DATA.BIN there; a cross build's own
# tests start it instead, under emulation.
if(CMAKE_CROSSCOMPILING)
    return()
endif()
add_test(NAME installed_program_writes_where_started
         COMMAND tst_endtoend keyboardProducesTheExpectedFile:defaults)
set_tests_properties(installed_program_writes_where_started PROPERTIES
    FIXTURES_REQUIRED unpacked_package
    ENVIRONMENT "DORVAK_PROGRAM=${CMAKE_BINARY_DIR}/unpacked/usr/bin/dorvak-backup-generator")
