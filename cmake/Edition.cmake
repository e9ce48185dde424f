# The edition: the dev edition is made in the build tree at configure time unless a release edition
# file is given. The host's edition sources and the loader script block are generated from it.

set(ZELMORA_EDITION "" CACHE FILEPATH "Release edition file (empty: the dev edition)")
set(ZELMORA_DEV_EDITION_DIR "${CMAKE_SOURCE_DIR}/build/edition" CACHE PATH
    "Folder of the dev edition, shared by the Linux and Windows builds so both name the same keys")
set(ZELMORA_LOADER_BLOCK_SIZE 0 CACHE STRING "Size of the loader script block in bytes (0: automatic)")

set(edition_tool "${CMAKE_SOURCE_DIR}/edition/zelmora_edition.py")
if(ZELMORA_EDITION)
    set(edition_file "${ZELMORA_EDITION}")
    execute_process(COMMAND "${Python3_EXECUTABLE}" "${edition_tool}" check "${edition_file}"
                    RESULT_VARIABLE result ERROR_VARIABLE message OUTPUT_QUIET)
    if(result)
        message(FATAL_ERROR "${message}")
    endif()
else()
    execute_process(COMMAND "${Python3_EXECUTABLE}" "${edition_tool}" dev --out "${ZELMORA_DEV_EDITION_DIR}"
                    RESULT_VARIABLE result ERROR_VARIABLE message OUTPUT_QUIET)
    if(result)
        message(FATAL_ERROR "Cannot make the dev edition: ${message}")
    endif()
    set(edition_file "${ZELMORA_DEV_EDITION_DIR}/edition.toml")
    message(STATUS "Edition: dev (${edition_file})")
endif()
set(ZELMORA_EDITION_FILE "${edition_file}" CACHE INTERNAL "The edition file of this build")

# The public trust roots the edition tool reads besides the edition file and the loader.
file(GLOB ZELMORA_TRUST_ROOTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/edition/roots/*.pem")

set(ZELMORA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
set(ZELMORA_FILLED_LOADER "${ZELMORA_GENERATED_DIR}/zelmora_loader.py")
add_custom_command(
    OUTPUT "${ZELMORA_GENERATED_DIR}/edition_block.cpp" "${ZELMORA_GENERATED_DIR}/loader_block.cpp"
           "${ZELMORA_FILLED_LOADER}" "${ZELMORA_GENERATED_DIR}/loader_block.bin"
    COMMAND "${Python3_EXECUTABLE}" "${edition_tool}" generate --edition "${edition_file}"
            --loader "${CMAKE_SOURCE_DIR}/loader/zelmora_loader.py" --out "${ZELMORA_GENERATED_DIR}"
            --block-size "${ZELMORA_LOADER_BLOCK_SIZE}"
    DEPENDS "${edition_tool}" "${edition_file}" "${CMAKE_SOURCE_DIR}/loader/zelmora_loader.py"
            ${ZELMORA_TRUST_ROOTS}
    COMMENT "Generating the edition block and the loader script block"
    VERBATIM)
