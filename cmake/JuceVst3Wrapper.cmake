# JUCE's VST3 wrapper, compiled from a copy of Debian's plug-in client module with the patches in
# cmake/juce/ applied, and entered through cmake/edition/Vst3Wrapper.cpp, which renames JUCE's
# GetPluginFactory so that the bundle's own can add the compatibility class. A changed patch configures
# again, and only files whose content changed are rewritten, so the wrapper rebuilds just when it must.
find_program(BRISEL_PATCH patch REQUIRED)
file(GLOB brisel_juce_patches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/juce/*.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${brisel_juce_patches})

set(brisel_juce_client ${JUCE_MODULES_DIR}/juce_audio_plugin_client)
set(brisel_juce_scratch ${PROJECT_BINARY_DIR}/juce-patching)
set(BRISEL_JUCE_PATCHED_CLIENT ${PROJECT_BINARY_DIR}/juce-patched/juce_audio_plugin_client)

file(REMOVE_RECURSE ${brisel_juce_scratch})
file(COPY ${brisel_juce_client} DESTINATION ${brisel_juce_scratch})
foreach(patch_file IN LISTS brisel_juce_patches)
  execute_process(
    COMMAND ${BRISEL_PATCH} -p1 --forward --batch --quiet -i ${patch_file}
    WORKING_DIRECTORY ${brisel_juce_scratch}/juce_audio_plugin_client
    RESULT_VARIABLE patch_result
    OUTPUT_VARIABLE patch_output
    ERROR_VARIABLE patch_output)
  if(NOT patch_result EQUAL 0)
    message(FATAL_ERROR "JUCE's plug-in client does not take ${patch_file}:\n${patch_output}")
  endif()
endforeach()
file(GLOB_RECURSE brisel_juce_client_files RELATIVE ${brisel_juce_scratch}/juce_audio_plugin_client
  ${brisel_juce_scratch}/juce_audio_plugin_client/*)
foreach(client_file IN LISTS brisel_juce_client_files)
  configure_file(${brisel_juce_scratch}/juce_audio_plugin_client/${client_file}
    ${BRISEL_JUCE_PATCHED_CLIENT}/${client_file} COPYONLY)
endforeach()
file(REMOVE_RECURSE ${brisel_juce_scratch})

# The wrapper target's sources: the patched copies, with our entry unit in place of JUCE's VST3 unit.
get_target_property(brisel_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM brisel_client_sources REPLACE "^${brisel_juce_client}/" "${BRISEL_JUCE_PATCHED_CLIENT}/")
list(TRANSFORM brisel_client_sources REPLACE "^${BRISEL_JUCE_PATCHED_CLIENT}/juce_audio_plugin_client_VST3\\.cpp$"
  "${PROJECT_SOURCE_DIR}/cmake/edition/Vst3Wrapper.cpp")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${brisel_client_sources})
target_compile_definitions(juce_audio_plugin_client_VST3 INTERFACE
  "BRISEL_JUCE_VST3_WRAPPER=\"${BRISEL_JUCE_PATCHED_CLIENT}/VST3/juce_VST3_Wrapper.cpp\"")
