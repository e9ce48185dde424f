list(APPEND ZELMORA_CORE_SOURCES
     "${CMAKE_CURRENT_LIST_DIR}/exit_stub.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/launch_stub.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/start_stream.cpp")
