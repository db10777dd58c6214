# Run by the target windows_package: installs the program's folder, strips every binary in it,
# and zips it as one folder named after the package.
file(REMOVE_RECURSE ${DEPLOY_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${DEPLOY_DIR}
                COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE binaries ${DEPLOY_DIR}/*.exe ${DEPLOY_DIR}/*.dll)
foreach(binary IN LISTS binaries)
    execute_process(COMMAND ${STRIP} --strip-unneeded ${binary} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(staging ${BUILD_DIR}/package-staging)
file(REMOVE_RECURSE ${staging})
file(COPY ${DEPLOY_DIR}/ DESTINATION ${staging}/${PACKAGE_NAME})
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${PACKAGE_NAME}
                WORKING_DIRECTORY ${staging} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${staging})
list(LENGTH binaries count)
file(SIZE ${ZIP} size)
message(STATUS "${ZIP}: ${count} binaries, ${size} bytes")
