# Run by the target windows_package: installs the program's folder, strips every binary in it,
# and zips it as one folder named after the package, with SHA256SUMS beside the zip. The same
# sources give the same zip to the byte: its entries come in name order, each dated at
# SOURCE_DATE_EPOCH, with the same mode, and with nothing of the build machine's (no owners, no
# folder entries with their times).
file(REMOVE_RECURSE ${DEPLOY_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${DEPLOY_DIR}
                COMMAND_ERROR_IS_FATAL ANY)
# strip writes a new time stamp into each binary's header: SOURCE_DATE_EPOCH when that is set,
# otherwise the current time.
file(GLOB_RECURSE binaries ${DEPLOY_DIR}/*.exe ${DEPLOY_DIR}/*.dll)
foreach(binary IN LISTS binaries)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}
                            ${STRIP} --strip-unneeded ${binary}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(staging ${BUILD_DIR}/package-staging)
file(REMOVE_RECURSE ${staging})
# Windows has no use for the modes; one for every file.
file(COPY ${DEPLOY_DIR}/ DESTINATION ${staging}/${PACKAGE_NAME}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${staging} ${staging}/*)
list(SORT entries)
list(TRANSFORM entries PREPEND ${staging}/ OUTPUT_VARIABLE paths)
execute_process(COMMAND touch -d @${SOURCE_DATE_EPOCH} ${paths} COMMAND_ERROR_IS_FATAL ANY)
list(JOIN entries "\n" names)
file(WRITE ${BUILD_DIR}/package-entries "${names}\n")
file(REMOVE ${ZIP})
# zip writes local times: UTC makes them the same everywhere. -X leaves out owners and the exact
# times, -D the folder entries; the names come in the order given.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 zip -q -X -D -@ ${ZIP}
                INPUT_FILE ${BUILD_DIR}/package-entries
                WORKING_DIRECTORY ${staging} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${staging} ${BUILD_DIR}/package-entries)

get_filename_component(folder ${ZIP} DIRECTORY)
get_filename_component(name ${ZIP} NAME)
file(SHA256 ${ZIP} sum)
file(WRITE ${folder}/SHA256SUMS "${sum}  ${name}\n")
list(LENGTH binaries count)
file(SIZE ${ZIP} size)
message(STATUS "${ZIP}: ${count} binaries, ${size} bytes, SHA-256 ${sum}")
