set(ZELMORA_SETUP_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/setup_state.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/checks.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/setup_page.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/download.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/proxy.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/install.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/setup.cpp")
