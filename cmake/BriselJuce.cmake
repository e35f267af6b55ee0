# JUCE's modules compiled once, for the host, the tests and both editions. Every target that links
# brisel_juce sees the same module settings, so the plug-in wrappers compiled per edition agree with it.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/JuceVst3Wrapper.cmake)
# The Linux windows' vertical-blank timer rests while a window has nothing to draw.
brisel_compile_juce_module_from_copy(juce_gui_basics)
# The timer thread sleeps until the next timer is due instead of waking when the due ones have been called.
brisel_compile_juce_module_from_copy(juce_events)
# A resize that an embedded window queued runs only while its component still exists.
brisel_compile_juce_module_from_copy(juce_gui_extra)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRISEL_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
# Debian's JUCE uses the system's image and network libraries too; they go after the modules when linking.
pkg_check_modules(BRISEL_JUCE_SYSTEM REQUIRED IMPORTED_TARGET libpng libjpeg libcurl freetype2 fontconfig)

add_library(brisel_juce STATIC)
target_link_libraries(brisel_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
    juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics juce::juce_audio_formats
    juce::juce_audio_processors juce::juce_cryptography
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::BRISEL_CODECS
    PkgConfig::BRISEL_JUCE_SYSTEM)
# The undefined-behaviour check is for our code: JUCE's own modules stay uninstrumented (its MemoryBlock
# hands memcpy a null pointer with a zero size, which the check reports).
if(BRISEL_UBSAN)
  target_compile_options(brisel_juce PRIVATE -fno-sanitize=all)
endif()
target_compile_definitions(brisel_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    [[kVstVersionString="VST 3.7.8"]])

# Consumers need the modules' include paths and availability flags, not their sources.
set_target_properties(brisel_juce PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  VISIBILITY_INLINES_HIDDEN ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
target_include_directories(brisel_juce SYSTEM INTERFACE $<TARGET_PROPERTY:brisel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(brisel_juce INTERFACE $<TARGET_PROPERTY:brisel_juce,COMPILE_DEFINITIONS>)
