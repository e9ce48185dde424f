# The POSIX platform layer: processes, pipes, files, HTTPS, SHA-256, the unpacking tools, the job and
# the single-instance lock.
set(ZELMORA_POSIX_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/handle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/https.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instance_lock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/job.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sha256.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_open.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tool_run.cpp
)
