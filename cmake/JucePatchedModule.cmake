# Copies one of Debian's JUCE modules into the build folder with the patches of cmake/juce/<module>/
# applied, and sets <module>_PATCHED to the copy. A changed patch configures again, and only files
# whose content changed are rewritten, so what is compiled from the copy rebuilds just when it must.
find_program(BRISEL_PATCH patch REQUIRED)

function(brisel_patch_juce_module module)
  file(GLOB patches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/juce/${module}/*.patch)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})
  set(scratch ${PROJECT_BINARY_DIR}/juce-patching)
  set(patched ${PROJECT_BINARY_DIR}/juce-patched/${module})

  file(REMOVE_RECURSE ${scratch})
  file(COPY ${JUCE_MODULES_DIR}/${module} DESTINATION ${scratch})
  foreach(patch_file IN LISTS patches)
    execute_process(
      COMMAND ${BRISEL_PATCH} -p1 --forward --batch --quiet -i ${patch_file}
      WORKING_DIRECTORY ${scratch}/${module}
      RESULT_VARIABLE patch_result
      OUTPUT_VARIABLE patch_output
      ERROR_VARIABLE patch_output)
    if(NOT patch_result EQUAL 0)
      message(FATAL_ERROR "JUCE's ${module} does not take ${patch_file}:\n${patch_output}")
    endif()
  endforeach()
  file(GLOB_RECURSE module_files RELATIVE ${scratch}/${module} ${scratch}/${module}/*)
  foreach(module_file IN LISTS module_files)
    configure_file(${scratch}/${module}/${module_file} ${patched}/${module_file} COPYONLY)
  endforeach()
  file(REMOVE_RECURSE ${scratch})
  set(${module}_PATCHED ${patched} PARENT_SCOPE)
endfunction()

# Compiles a module target from its patched copy: its sources are the copy's files.
function(brisel_compile_juce_module_from_copy module)
  brisel_patch_juce_module(${module})
  get_target_property(sources ${module} INTERFACE_SOURCES)
  list(TRANSFORM sources REPLACE "^${JUCE_MODULES_DIR}/${module}/" "${${module}_PATCHED}/")
  set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES ${sources})
  set(${module}_PATCHED ${${module}_PATCHED} PARENT_SCOPE)
endfunction()
