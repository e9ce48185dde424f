# The POSIX platform layer: processes, pipes, files, the job, the single-instance lock.
set(ZELMORA_POSIX_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/folders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/handle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instance_lock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/job.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe.cpp
)
