list(APPEND ZELMORA_CORE_SOURCES
     "${CMAKE_CURRENT_LIST_DIR}/decimal.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/events.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/layout.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/placement.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/renderer.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/scroll_math.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/view.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/view_lines.cpp")
