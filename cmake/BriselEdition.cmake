# The page every bundle ships, built from web/ with npm into the build tree. Nothing is fetched here:
# scripts/setup installs web/node_modules from the lockfile.
find_program(BRISEL_NPM npm REQUIRED)
find_program(BRISEL_NODE node REQUIRED)
set(BRISEL_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(BRISEL_PAGE_DIR ${PROJECT_BINARY_DIR}/page)
if(NOT EXISTS ${BRISEL_WEB_DIR}/node_modules/esbuild/package.json)
  message(FATAL_ERROR "web/node_modules lacks the page's build tools: run npm ci in web/")
endif()
file(GLOB_RECURSE brisel_page_sources CONFIGURE_DEPENDS ${BRISEL_WEB_DIR}/src/*)
add_custom_command(OUTPUT ${BRISEL_PAGE_DIR}/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${BRISEL_PAGE_DIR}
  COMMAND ${BRISEL_NPM} run --silent build -- ${BRISEL_PAGE_DIR}
  WORKING_DIRECTORY ${BRISEL_WEB_DIR}
  DEPENDS ${brisel_page_sources} ${BRISEL_WEB_DIR}/build.mjs ${BRISEL_WEB_DIR}/package-lock.json
  COMMENT "Building the page with npm"
  VERBATIM)
add_custom_target(brisel_page DEPENDS ${BRISEL_PAGE_DIR}/index.html)

# One edition's VST3 bundle: JUCE's wrapper over the shared plug-in core, plus what JUCE does not write
# for Linux bundles: Contents/Info.plist (so installed versions can be read), the page in Contents/dist, and
# the web view's helper process beside the .so. PAGE_GRAPH (instrument or analyzer) names the page's graph
# whose whole batch the entry gets as `brisel::initialGraphState` from the generated "InitialGraph.h".
function(brisel_add_edition target)
  cmake_parse_arguments(ED "" "NAME;VERSION;PLUGIN_CODE;BUNDLE_ID;ENTRY;PAGE_GRAPH" "JUCE_ARGS" ${ARGN})

  juce_add_plugin(${target}
    PRODUCT_NAME "${ED_NAME}"
    COMPANY_NAME "Brisel"
    COMPANY_WEBSITE "${BRISEL_VENDOR_URL}"
    VERSION ${ED_VERSION}
    PLUGIN_MANUFACTURER_CODE Qvtx
    PLUGIN_CODE ${ED_PLUGIN_CODE}
    BUNDLE_ID ${ED_BUNDLE_ID}
    FORMATS VST3
    COPY_PLUGIN_AFTER_BUILD FALSE
    ${ED_JUCE_ARGS})
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_custom_command(OUTPUT ${generated}/InitialGraph.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
    COMMAND ${BRISEL_NODE} ${BRISEL_WEB_DIR}/initial-graph.mjs ${ED_PAGE_GRAPH} ${generated}/InitialGraph.h
    WORKING_DIRECTORY ${BRISEL_WEB_DIR}
    DEPENDS ${brisel_page_sources} ${BRISEL_WEB_DIR}/initial-graph.mjs ${BRISEL_WEB_DIR}/package-lock.json
    COMMENT "Making the ${ED_PAGE_GRAPH}'s initial graph from the page's graph"
    VERBATIM)
  target_sources(${target} PRIVATE ${ED_ENTRY} ${generated}/InitialGraph.h)
  target_include_directories(${target} PRIVATE ${generated})
  # The plug-in client's headers, included by name from JUCE's other modules too, come from the patched
  # copy that the wrapper is compiled from (cmake/JuceVst3Wrapper.cmake).
  target_include_directories(${target}_VST3 BEFORE PRIVATE ${BRISEL_JUCE_PATCHED_CLIENT}/..)
  target_link_libraries(${target} PRIVATE brisel_plugin_core brisel_choc_webview_gtk)
  # libzmq's symbols stay inside the bundle (a host may have the system's libzmq loaded).
  target_link_options(${target}_VST3 PRIVATE "LINKER:--exclude-libs,libzmq.a")

  set(BRISEL_BUNDLE_ID ${ED_BUNDLE_ID})
  set(BRISEL_BUNDLE_NAME "${ED_NAME}")
  set(BRISEL_BUNDLE_VERSION ${ED_VERSION})
  set(plist ${CMAKE_CURRENT_BINARY_DIR}/Info.plist)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/edition/Info.plist.in ${plist} @ONLY)

  set(contents "$<TARGET_FILE_DIR:${target}_VST3>/..")
  add_custom_command(TARGET ${target}_VST3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${plist} "${contents}/Info.plist"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${contents}/dist"
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${BRISEL_PAGE_DIR} "${contents}/dist"
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:brisel-webview-helper> "$<TARGET_FILE_DIR:${target}_VST3>"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "$<TARGET_FILE_DIR:${target}_VST3>/web-extensions"
    COMMAND ${CMAKE_COMMAND} -E copy_directory $<TARGET_FILE_DIR:brisel-page-scripts> "$<TARGET_FILE_DIR:${target}_VST3>/web-extensions"
    VERBATIM)
  add_dependencies(${target}_VST3 brisel-webview-helper brisel-page-scripts brisel_page)
  # A changed page, helper or extension relinks the bundle, so that the copy above runs again.
  set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS ${BRISEL_PAGE_DIR}/index.html
    $<TARGET_FILE:brisel-webview-helper> $<TARGET_FILE:brisel-page-scripts>)
  # Where the bundle lands, for the host, the tests and the README's commands.
  set_property(GLOBAL PROPERTY BRISEL_BUNDLE_${target} "$<TARGET_FILE_DIR:${target}_VST3>/../..")
endfunction()
