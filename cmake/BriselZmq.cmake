# libzmq with its draft API (RADIO, DISH, groups), built by scripts/setup from Debian's source with the
# patches in cmake/zeromq/ into build/deps/zeromq, linked statically. Its symbols stay inside whatever
# links it: a host may have the system's libzmq loaded, and the bundles export only their entry points.
set(BRISEL_ZMQ_PREFIX ${PROJECT_SOURCE_DIR}/build/deps/zeromq)
if(NOT EXISTS ${BRISEL_ZMQ_PREFIX}/lib/libzmq.a)
  message(FATAL_ERROR "build/deps/zeromq lacks libzmq.a: run scripts/setup")
endif()
find_package(Threads REQUIRED)
find_path(BRISEL_CPPZMQ_INCLUDE zmq.hpp REQUIRED)
add_library(brisel_zmq INTERFACE)
# Our zmq.h comes before the system's, which cppzmq's header would otherwise find.
target_include_directories(brisel_zmq SYSTEM BEFORE INTERFACE ${BRISEL_ZMQ_PREFIX}/include)
target_compile_definitions(brisel_zmq INTERFACE ZMQ_BUILD_DRAFT_API ZMQ_STATIC)
target_link_libraries(brisel_zmq INTERFACE ${BRISEL_ZMQ_PREFIX}/lib/libzmq.a Threads::Threads rt)
# Whatever links it directly keeps its symbols; the bundles add the same option themselves, since link
# options do not pass through the static libraries between.
target_link_options(brisel_zmq INTERFACE "LINKER:--exclude-libs,libzmq.a")
