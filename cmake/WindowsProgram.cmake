# The program for Windows: a GUI-subsystem executable (no console window) with its icon, version
# and manifest, installed into one folder with every DLL and plugin it loads, and the target
# `windows_package` that makes that folder stripped, its zip, and SHA256SUMS beside the zip.
set(program dorvak-backup-generator)
set_target_properties(${program} PROPERTIES WIN32_EXECUTABLE ON)
set(DORVAK_ICON ${PROJECT_SOURCE_DIR}/resources/windows/MAINICON.ico)
set(DORVAK_MANIFEST ${PROJECT_SOURCE_DIR}/app/windows/Project1.manifest)
configure_file(${PROJECT_SOURCE_DIR}/app/windows/Project1.rc.in
               ${CMAKE_BINARY_DIR}/app/Project1.rc @ONLY)
target_sources(${program} PRIVATE ${CMAKE_BINARY_DIR}/app/Project1.rc)
set_property(SOURCE ${CMAKE_BINARY_DIR}/app/Project1.rc APPEND PROPERTY
             OBJECT_DEPENDS ${DORVAK_ICON} ${DORVAK_MANIFEST})

# Qt's libraries and the plugins that the program loads: the platform and the native style. The
# pictures are PNG, which Qt reads without a plugin.
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
        DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

# The compiler's run-time libraries, which Qt's DLLs and the program link.
set(DORVAK_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    list(APPEND DORVAK_RUNTIME_DLLS ${path})
endforeach()
install(FILES ${DORVAK_RUNTIME_DLLS} DESTINATION .)

# What the libraries in the folder come under: the program's licence, Qt's licences with the
# account of its third-party code, and the compiler run-time's.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(DIRECTORY ${DORVAK_WINDOWS_QT}/licenses/ DESTINATION licenses/Qt)
foreach(package gcc-mingw-w64-base mingw-w64-common)
    if(EXISTS /usr/share/doc/${package}/copyright)
        install(FILES /usr/share/doc/${package}/copyright DESTINATION licenses/${package}
                RENAME copyright.txt)
    endif()
endforeach()

set(DORVAK_PACKAGE_NAME ${program}-${PROJECT_VERSION}-windows-x86_64)
set(DORVAK_DEPLOY_DIR ${CMAKE_BINARY_DIR}/deploy)
set(DORVAK_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/${DORVAK_PACKAGE_NAME}.zip)
add_custom_target(windows_package
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DDEPLOY_DIR=${DORVAK_DEPLOY_DIR}
            -DPACKAGE_NAME=${DORVAK_PACKAGE_NAME} -DZIP=${DORVAK_PACKAGE_ZIP}
            -DSTRIP=${CMAKE_STRIP} -DSOURCE_DATE_EPOCH=${DORVAK_SOURCE_DATE_EPOCH}
            -P ${CMAKE_CURRENT_LIST_DIR}/windows-package.cmake
    DEPENDS ${program}
    COMMENT "Making ${DORVAK_PACKAGE_ZIP}"
    VERBATIM)
