# Cross-building for 64-bit Windows with mingw-w64 (posix threads, which Qt needs); the results
# run here under wine. Used both for Qt itself (scripts/build-qt-windows) and for the program
# (the `windows` preset), which finds that Qt through DORVAK_WINDOWS_QT.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DORVAK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DORVAK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DORVAK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DORVAK_MINGW}-windres)
# No link time in the headers of the program and of Qt's DLLs: the same sources, the same bytes.
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT -Wl,--no-insert-timestamp)
endforeach()

# The Qt for Windows that scripts/build-qt-windows made; asked of the script when not given.
if(NOT DORVAK_WINDOWS_QT AND DEFINED ENV{DORVAK_WINDOWS_QT})
    set(DORVAK_WINDOWS_QT "$ENV{DORVAK_WINDOWS_QT}")
endif()
if(NOT DORVAK_WINDOWS_QT AND NOT DORVAK_BUILDING_QT)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-qt-windows --prefix
                    OUTPUT_VARIABLE DORVAK_WINDOWS_QT OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# try_compile projects see the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DORVAK_WINDOWS_QT DORVAK_BUILDING_QT)
set(ENV{DORVAK_WINDOWS_QT} "${DORVAK_WINDOWS_QT}")

set(CMAKE_FIND_ROOT_PATH /usr/${DORVAK_MINGW} ${DORVAK_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt's host tools (moc, rcc, uic) come from the host's own Qt of the same version.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(DORVAK_WINDOWS_QT)
    list(PREPEND CMAKE_PREFIX_PATH ${DORVAK_WINDOWS_QT})
endif()
set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, whose tools the cross build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host Qt's CMake files")

# Tests and generated tools run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
