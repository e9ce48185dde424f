# The fakes of tests/host stand in for the window system, processes and the setup's platform, where a
# program links no platform layer: the unit tests, the fuzz targets and the view benchmark.
# zelmora_fakes_library(SUFFIX) makes the object library zelmora_fakes<SUFFIX> over the core variant
# zelmora_core<SUFFIX> ("" plain, "_sanitized", "_fuzz"; in the ThreadSanitizer tree the plain core is
# the instrumented one), so the fakes are compiled with that variant's options. Several users of one
# variant share its library.
function(zelmora_fakes_library suffix)
    if(TARGET zelmora_fakes${suffix})
        return()
    endif()
    set(folder "${CMAKE_SOURCE_DIR}/tests/host")
    add_library(zelmora_fakes${suffix} OBJECT
                "${folder}/fake_platform.cpp" "${folder}/fake_process.cpp" "${folder}/setup_fakes.cpp")
    target_include_directories(zelmora_fakes${suffix} PUBLIC "${folder}")
    target_link_libraries(zelmora_fakes${suffix} PUBLIC zelmora_core${suffix})
endfunction()
