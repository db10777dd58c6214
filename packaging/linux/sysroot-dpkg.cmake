# For a cross build's package: dpkg-shlibdeps finds each library that the program links in the
# sysroot, then asks dpkg which package it comes from, by the path where it found it. The sysroot's
# own database names its files as they lie on the target's system; this build's copy of it,
# DORVAK_SYSROOT_DPKG, names them where they lie here, inside the sysroot.
set(DORVAK_SYSROOT_DPKG ${CMAKE_BINARY_DIR}/sysroot-dpkg)
set(database ${CMAKE_SYSROOT}/var/lib/dpkg)
if(NOT EXISTS ${database}/status)
    message(FATAL_ERROR "No dpkg database in the sysroot ${CMAKE_SYSROOT}")
endif()
file(REMOVE_RECURSE ${DORVAK_SYSROOT_DPKG})
file(MAKE_DIRECTORY ${DORVAK_SYSROOT_DPKG}/info ${DORVAK_SYSROOT_DPKG}/updates)
file(COPY ${database}/status DESTINATION ${DORVAK_SYSROOT_DPKG})
file(GLOB files ${database}/info/*)
foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME)
    if(name MATCHES "\\.list$")
        file(READ ${file} paths)
        string(REGEX REPLACE "(^|\n)/" "\\1${CMAKE_SYSROOT}/" paths "${paths}")
        file(WRITE ${DORVAK_SYSROOT_DPKG}/info/${name} "${paths}")
    else()
        file(COPY ${file} DESTINATION ${DORVAK_SYSROOT_DPKG}/info)
    endif()
endforeach()
