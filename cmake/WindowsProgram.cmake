# orvane_windows_program(<target>)
#
# Both programs are window programs that write below "Program Files" and the
# machine-wide Run key, so on Windows they run in the GUI subsystem (no
# console window) and ask for administrator rights when started. Other
# platforms build them unchanged.

if(WIN32 AND NOT MSVC)
    # Resource compiler for the manifest resource (file scope, top directory).
    enable_language(RC)
endif()

function(orvane_windows_program target)
    if(NOT WIN32)
        return()
    endif()
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    set(ORVANE_MANIFEST ${PROJECT_SOURCE_DIR}/Resource/windows/requireAdministrator.manifest)
    if(MSVC)
        # The linker embeds listed .manifest files; its own generated UAC
        # entry would clash with the one in ours.
        target_sources(${target} PRIVATE ${ORVANE_MANIFEST})
        target_link_options(${target} PRIVATE /MANIFESTUAC:NO)
    else()
        set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
        configure_file(${PROJECT_SOURCE_DIR}/Resource/windows/requireAdministrator.rc.in ${resource} @ONLY)
        target_sources(${target} PRIVATE ${resource})
    endif()
endfunction()
