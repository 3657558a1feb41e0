# Two faults of the VST3 wrapper of Debian's JUCE 7.0.5 are mended here, each by a patch of its own
# (docs/robustness.md, "The patched VST3 wrapper"):
# - it trusts the size field of the private data it appends to a saved block: a damaged size
#   makes it read far outside the block and crash the host;
# - its setComponentState asks the host for a restart from inside that call, where Ardour 7
#   waits for ever on a lock it holds around the call when it loads a preset.
# The installed JUCE is never edited. The juce_audio_plugin_client module is copied into the
# build tree, the project's patches are applied to the copy at configure time, in this order, and
# the VST3 wrapper target builds from the copy. A JUCE to which a patch no longer applies stops
# the configuration.

set(QUENVAR_WRAPPER_PATCHES
    "${CMAKE_SOURCE_DIR}/cmake/patches/juce-vst3-wrapper-state-framing.patch"
    "${CMAKE_SOURCE_DIR}/cmake/patches/juce-vst3-wrapper-deferred-restart.patch")
set(installedClientModule "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(QUENVAR_PATCHED_JUCE_MODULES_DIR "${CMAKE_BINARY_DIR}/juce-patched")
set(patchedClientModule "${QUENVAR_PATCHED_JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(installedWrapperSource "${installedClientModule}/juce_audio_plugin_client_VST3.cpp")

# The target lists every wrapper's source file (each compiles only for its own format).
get_target_property(wrapperSources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND wrapperSources "${installedWrapperSource}" wrapperSourceIndex)
if(wrapperSourceIndex EQUAL -1)
    message(FATAL_ERROR
        "The VST3 wrapper target juce_audio_plugin_client_VST3 no longer builds from\n"
        "  ${installedWrapperSource}\n"
        "but from\n"
        "  ${wrapperSources}\n"
        "so cmake/PatchedVst3Wrapper.cmake cannot put the patched wrapper in its place.")
endif()

find_program(QUENVAR_PATCH_PROGRAM patch)
if(NOT QUENVAR_PATCH_PROGRAM)
    message(FATAL_ERROR "The program 'patch' is needed to patch JUCE's VST3 wrapper (Debian package patch).")
endif()

set(patchStamp "${installedClientModule}")
foreach(patchFile IN LISTS QUENVAR_WRAPPER_PATCHES)
    file(SHA256 "${patchFile}" patchHash)
    string(APPEND patchStamp " ${patchHash}")
endforeach()
set(patchStampFile "${QUENVAR_PATCHED_JUCE_MODULES_DIR}/patch-stamp.txt")
if(EXISTS "${patchStampFile}")
    file(READ "${patchStampFile}" previousStamp)
endif()

if(NOT previousStamp STREQUAL patchStamp)
    file(REMOVE_RECURSE "${QUENVAR_PATCHED_JUCE_MODULES_DIR}")
    file(COPY "${installedClientModule}" DESTINATION "${QUENVAR_PATCHED_JUCE_MODULES_DIR}")

    foreach(patchFile IN LISTS QUENVAR_WRAPPER_PATCHES)
        execute_process(
            COMMAND "${QUENVAR_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch
                    -d "${patchedClientModule}" -i "${patchFile}"
            RESULT_VARIABLE patchResult
            OUTPUT_VARIABLE patchOutput
            ERROR_VARIABLE patchOutput)

        if(NOT patchResult EQUAL 0)
            file(REMOVE_RECURSE "${QUENVAR_PATCHED_JUCE_MODULES_DIR}")
            message(FATAL_ERROR
                "The patch ${patchFile}\n"
                "no longer applies to JUCE's VST3 wrapper in ${installedClientModule}.\n"
                "This JUCE differs from the 7.0.5 the patch was written for: check whether its "
                "VST3 wrapper still has the fault the patch mends (the list at the top of "
                "cmake/PatchedVst3Wrapper.cmake), then update or drop the patch.\n"
                "patch said:\n${patchOutput}")
        endif()
    endforeach()

    file(WRITE "${patchStampFile}" "${patchStamp}")
endif()

list(REMOVE_AT wrapperSources ${wrapperSourceIndex})
list(INSERT wrapperSources ${wrapperSourceIndex} "${patchedClientModule}/juce_audio_plugin_client_VST3.cpp")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${wrapperSources}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUENVAR_WRAPPER_PATCHES})

# quenvar_use_patched_wrapper (TARGET)
# The plug-in's VST3 target must find the copy's headers ahead of the installed module's, so
# that the wrapper's own includes by module path and by relative path name the same files.
function(quenvar_use_patched_wrapper target)
    target_include_directories(${target} BEFORE PRIVATE "${QUENVAR_PATCHED_JUCE_MODULES_DIR}")
endfunction()
