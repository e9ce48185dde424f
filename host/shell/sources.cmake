set(ZELMORA_SHELL_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/mode.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/routing.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/shell.cpp")
