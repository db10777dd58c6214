# Makes the package's zip afresh and unzips it into DESTINATION, as a user would.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target windows_package
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${DESTINATION})
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${DESTINATION})
