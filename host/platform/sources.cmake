# The seam's own pure parts: how the Win32 layer renders command lines, tested natively.
set(ZELMORA_PLATFORM_SOURCES "${CMAKE_CURRENT_LIST_DIR}/windows_command_line.cpp")
