# JUCE's VST3 wrapper, compiled from a copy of Debian's plug-in client module with the patches in
# cmake/juce/juce_audio_plugin_client/ applied, and entered through cmake/edition/Vst3Wrapper.cpp, which
# renames JUCE's GetPluginFactory so that the bundle's own can add the compatibility class.
include(${CMAKE_CURRENT_LIST_DIR}/JucePatchedModule.cmake)

set(brisel_juce_client ${JUCE_MODULES_DIR}/juce_audio_plugin_client)
brisel_patch_juce_module(juce_audio_plugin_client)
set(BRISEL_JUCE_PATCHED_CLIENT ${juce_audio_plugin_client_PATCHED})

# The wrapper target's sources: the patched copies, with our entry unit in place of JUCE's VST3 unit.
get_target_property(brisel_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM brisel_client_sources REPLACE "^${brisel_juce_client}/" "${BRISEL_JUCE_PATCHED_CLIENT}/")
list(TRANSFORM brisel_client_sources REPLACE "^${BRISEL_JUCE_PATCHED_CLIENT}/juce_audio_plugin_client_VST3\\.cpp$"
  "${PROJECT_SOURCE_DIR}/cmake/edition/Vst3Wrapper.cpp")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${brisel_client_sources})
target_compile_definitions(juce_audio_plugin_client_VST3 INTERFACE
  "BRISEL_JUCE_VST3_WRAPPER=\"${BRISEL_JUCE_PATCHED_CLIENT}/VST3/juce_VST3_Wrapper.cpp\"")
