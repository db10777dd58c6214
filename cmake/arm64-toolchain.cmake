# Cross-building for 64-bit ARM Linux (Debian's arm64) with Debian's own cross compiler, against a
# sysroot of Debian's arm64 packages (scripts/build-arm64-sysroot), found through
# DORVAK_ARM64_SYSROOT; the results run here under user-mode emulation. The compiler brings its own
# C library and C++ headers, as Debian's cross compilers do; Qt and the rest come from the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(DORVAK_ARM64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${DORVAK_ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DORVAK_ARM64_TRIPLET}-g++)
# The Debian package's architecture.
set(DORVAK_DEB_ARCHITECTURE arm64)

# The sysroot that scripts/build-arm64-sysroot made; asked of the script when not given.
if(NOT DORVAK_ARM64_SYSROOT AND DEFINED ENV{DORVAK_ARM64_SYSROOT})
    set(DORVAK_ARM64_SYSROOT "$ENV{DORVAK_ARM64_SYSROOT}")
endif()
if(NOT DORVAK_ARM64_SYSROOT)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-arm64-sysroot --prefix
                    OUTPUT_VARIABLE DORVAK_ARM64_SYSROOT OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# try_compile projects see the same value.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DORVAK_ARM64_SYSROOT)
set(ENV{DORVAK_ARM64_SYSROOT} "${DORVAK_ARM64_SYSROOT}")

set(CMAKE_SYSROOT ${DORVAK_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt's host tools (moc, rcc, uic) come from the host's own Qt of the same version.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, whose tools the cross build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host Qt's CMake files")
# The libraries that the sysroot's libraries link, which the linker must find as the system's
# loader would.
set(libraries ${CMAKE_SYSROOT}/lib/${DORVAK_ARM64_TRIPLET} ${CMAKE_SYSROOT}/usr/lib/${DORVAK_ARM64_TRIPLET})
list(JOIN libraries : libraries)
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${libraries}")
endforeach()
# pkg-config, which some of Qt's CMake files use, looks into the sysroot alone.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/lib/${DORVAK_ARM64_TRIPLET}/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")

# Tests and generated tools run under emulation, with the sysroot's libraries and Qt's plugins.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/run-arm64
    --sysroot=${CMAKE_SYSROOT})
