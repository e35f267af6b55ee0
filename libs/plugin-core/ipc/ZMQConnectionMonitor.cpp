#include "ZMQConnectionMonitor.h"

#include "StreamThreadError.h"

namespace brisel {

namespace {
constexpr int eventWaitMs = 100;
}

ZMQConnectionMonitor::ZMQConnectionMonitor(zmq::socket_t& socket, MonitorConfig configuration)
    : config(std::move(configuration)) {
    init(socket, config.endpoint, config.events.value_or(ZMQ_EVENT_ALL));
    thread = std::thread([this] { run(); });
}

ZMQConnectionMonitor::~ZMQConnectionMonitor() {
    stopRequested = true;
    if (thread.joinable())
        thread.join();
    // The base then stops libzmq's monitor and closes its PAIR socket.
}

void ZMQConnectionMonitor::interrupt() {
    stopRequested = true;
    abort();   // libzmq's monitor says it stopped, which ends the thread's wait
}

void ZMQConnectionMonitor::on_monitor_started() {
    if (config.on_monitor_started)
        config.on_monitor_started();
}

void ZMQConnectionMonitor::run() {
    try {
        while (!stopRequested)
            check_event(eventWaitMs);
    } catch (const zmq::error_t& error) {
        reportStreamThreadExit(threadExitMessage, error.what());
    }
}

} // namespace brisel
