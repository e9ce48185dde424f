set(ZELMORA_LOADERPROC_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/event_outbox.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/exit.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/input_writer.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/launch.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/loader_input.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/output_reader.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/start_stream.cpp")
