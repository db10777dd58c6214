# The same sources give the same bytes, whatever folder they are built in and whenever: one time
# stands for every time stamp that reaches what the build ships, and no folder of the build
# machine is written into a binary.

# The time: SOURCE_DATE_EPOCH when it is set; otherwise the last commit's, or outside a git
# checkout the date of the Debian changelog's latest entry. It is worked out whenever CMake
# configures, which the scripts that build a package always do first.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(DORVAK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
    set(origin "SOURCE_DATE_EPOCH")
else()
    execute_process(COMMAND git rev-parse --show-toplevel
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    RESULT_VARIABLE result OUTPUT_VARIABLE top
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH ${PROJECT_SOURCE_DIR} source)
    # A source archive unpacked inside some other checkout is not a checkout of its own.
    if(result EQUAL 0 AND top STREQUAL source)
        execute_process(COMMAND git log -1 --format=%ct
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE DORVAK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(origin "the last commit's time")
    else()
        execute_process(COMMAND dpkg-parsechangelog -S Timestamp
                                -l ${PROJECT_SOURCE_DIR}/packaging/linux/changelog
                        OUTPUT_VARIABLE DORVAK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(origin "the changelog's date")
    endif()
endif()
if(NOT DORVAK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No time for the build's time stamps (${origin}: "
                        "'${DORVAK_SOURCE_DATE_EPOCH}'); set SOURCE_DATE_EPOCH to seconds since 1970")
endif()
message(STATUS "Time stamps: ${DORVAK_SOURCE_DATE_EPOCH}, ${origin}")

# The compiler writes the source and build folders into the debugging information, and so into
# the build ID, and into __FILE__: both become ".", as in Debian's own packages. The build folder
# comes second because it may lie inside the source folder, and the last match wins.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
# A cross build's sysroot lies wherever the user keeps it: its folders are written as the target's
# own, /usr/include for example, as a native build writes them.
if(CMAKE_SYSROOT)
    add_compile_options(-ffile-prefix-map=${CMAKE_SYSROOT}=)
endif()


# rcc records each embedded file's modification time, unless SOURCE_DATE_EPOCH is set: Qt 6.4's
# rcc then records that (it also reads QT_RCC_SOURCE_DATE_OVERRIDE, which SOURCE_DATE_EPOCH
# overrides). A target's AUTORCC_EXECUTABLE set to DORVAK_RCC runs rcc through this script, which
# sets it. The script is named after the time, so that a new time is a new rcc to AUTORCC, which
# then runs it again.
set(DORVAK_RCC ${CMAKE_BINARY_DIR}/rcc-at-${DORVAK_SOURCE_DATE_EPOCH})
file(GLOB earlier ${CMAKE_BINARY_DIR}/rcc-at-*)
list(REMOVE_ITEM earlier ${DORVAK_RCC})
if(earlier)
    file(REMOVE ${earlier})
endif()
file(GENERATE OUTPUT ${DORVAK_RCC}
     CONTENT "#!/bin/sh\nSOURCE_DATE_EPOCH=${DORVAK_SOURCE_DATE_EPOCH} exec \"$<TARGET_FILE:Qt6::rcc>\" \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
