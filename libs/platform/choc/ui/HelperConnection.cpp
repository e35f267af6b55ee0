#include "HelperConnection.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace choc::ui::helper {

namespace {

constexpr int helperSocketDescriptor = 3;
// A helper that has its socket closed ends at once; one that does not is killed after this long.
constexpr auto exitGrace = std::chrono::seconds(2);

std::string describeExit(int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        const char* why = code == pageProcessEndedStatus      ? " (the page's web process ended)"
                          : code == networkProcessEndedStatus ? " (WebKit's network process ended)"
                                                              : "";
        return "the web view helper exited with status " + std::to_string(code) + why;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        return "the web view helper was ended by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    }
    return "the web view helper ended";
}

// Waits for the helper to end, killing it when it outlives the grace period.
std::string reap(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + exitGrace;
    int status = 0;
    for (;;) {
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return describeExit(status);
        if (result < 0 && errno != EINTR)
            return "the web view helper ended";   // reaped elsewhere (a host that ignores SIGCHLD)
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return describeExit(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void signalWake(int wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake, &one, sizeof(one));
}

} // namespace

struct HelperConnection::Shared {
    int socket = -1;
    int wake = -1;
    pid_t pid = -1;

    std::mutex mutex;
    OutgoingQueue outbox;                            // whole frames: head, then body
    std::size_t queuedOut = 0;                       // bytes handed to send() and not yet written
    std::deque<Frame> inbox;
    std::size_t queuedIn = 0;
    std::optional<std::string> endReason;
    bool open = true;
    bool stopping = false;
    bool deliveryPosted = false;

    // Message thread only.
    Callbacks callbacks;
    bool delivering = true;
    bool held = false;   // nothing is delivered until deliverTo()

    std::weak_ptr<Shared> self;   // for deliveries posted from the thread, which holds no reference
    std::thread io;

    ~Shared() {
        if (socket >= 0)
            close(socket);
        if (wake >= 0)
            close(wake);
    }

    void run();
    void postDelivery();
    static void deliver(const std::shared_ptr<Shared>& self);
};

void HelperConnection::Shared::postDelivery() {
    {
        std::lock_guard lock(mutex);
        if (deliveryPosted)
            return;
        deliveryPosted = true;
    }
    juce::MessageManager::callAsync([weak = self] {
        if (auto shared = weak.lock())
            deliver(shared);
    });
}

void HelperConnection::Shared::deliver(const std::shared_ptr<Shared>& self) {
    // `self` keeps the state alive while a callback destroys the connection; `delivering` says it did.
    while (self->delivering) {
        if (self->held) {
            std::lock_guard lock(self->mutex);
            self->deliveryPosted = false;
            return;
        }
        std::optional<Frame> frame;
        std::optional<std::string> ended;
        bool resumeReading = false;
        {
            std::lock_guard lock(self->mutex);
            if (!self->inbox.empty()) {
                const bool wasFull = self->queuedIn >= maxQueuedBytes;
                frame = std::move(self->inbox.front());
                self->inbox.pop_front();
                self->queuedIn -= frame->body.size();
                resumeReading = wasFull && self->queuedIn < maxQueuedBytes;
            } else {
                self->deliveryPosted = false;
                if (!self->endReason)
                    return;
                ended = std::exchange(self->endReason, std::nullopt);
            }
        }
        if (resumeReading)
            signalWake(self->wake);
        if (frame) {
            if (auto callback = self->callbacks.frameArrived)
                callback(std::move(*frame));
            continue;
        }
        self->delivering = false;
        if (auto callback = self->callbacks.ended)
            callback(*ended);
        return;
    }
}

void HelperConnection::Shared::run() {
    FrameReader reader;
    OutgoingQueue writing;
    std::size_t writeOffset = 0;
    std::string problem;

    for (;;) {
        bool reading = true;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                break;
            while (!outbox.empty()) {
                writing.push_back(std::move(outbox.front()));
                outbox.pop_front();
            }
            reading = queuedIn < maxQueuedBytes;
        }
        pollfd fds[2] = { { socket, 0, 0 }, { wake, POLLIN, 0 } };
        if (reading)
            fds[0].events |= POLLIN;
        if (!writing.empty())
            fds[0].events |= POLLOUT;
        if (fds[0].events == 0)
            fds[0].fd = -1;   // wait for the message thread to catch up
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            problem = "polling the web view helper's socket failed";
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wake, &count, sizeof(count));
        }

        if (fds[0].revents & POLLOUT) {
            const auto sent = sendQueued(socket, writing, writeOffset);
            if (!sent) {
                problem = "the web view helper's socket closed";
                break;
            }
            std::lock_guard lock(mutex);
            queuedOut -= *sent;
        }

        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const long got = receiveInto(socket, reader);
            if (got == 0)
                break;   // the helper closed its end
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                break;
            }
            bool arrived = false;
            try {
                while (auto frame = reader.next()) {
                    std::lock_guard lock(mutex);
                    queuedIn += frame->body.size();
                    inbox.push_back(std::move(*frame));
                    arrived = true;
                }
            } catch (const FrameError& e) {
                problem = std::string("the web view helper broke the protocol: ") + e.what();
                kill(pid, SIGKILL);
            }
            if (arrived)
                postDelivery();
            if (!problem.empty())
                break;
        }
    }

    shutdown(socket, SHUT_RDWR);
    bool stopped = false;
    {
        std::lock_guard lock(mutex);
        open = false;
        stopped = stopping;
    }
    const std::string exit = reap(pid);
    if (stopped)
        return;
    {
        std::lock_guard lock(mutex);
        endReason = problem.empty() ? exit : problem + "; " + exit;
    }
    postDelivery();
}

HelperConnection::HelperConnection(std::shared_ptr<Shared> state) : shared(std::move(state)) {}

std::shared_ptr<HelperConnection> HelperConnection::start(const std::string& executable, Callbacks callbacks) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    // Above the standard descriptors, so that the dup2 below always changes the number, which is what
    // clears close-on-exec for the helper's copy.
    const int childEnd = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    close(pair[1]);
    if (childEnd < 0) {
        close(pair[0]);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, childEnd, helperSocketDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The host's blocked and ignored signals are not the helper's.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string descriptor = std::to_string(helperSocketDescriptor);
    char* argv[] = { const_cast<char*>(executable.c_str()), const_cast<char*>("--socket-fd"), const_cast<char*>(descriptor.c_str()),
                     nullptr };
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(childEnd);
    const int wake = spawned == 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (spawned != 0 || wake < 0) {
        close(pair[0]);
        if (spawned == 0) {
            kill(pid, SIGKILL);
            reap(pid);
        }
        return nullptr;
    }

    auto state = std::make_shared<Shared>();
    state->socket = pair[0];
    state->wake = wake;
    state->pid = pid;
    state->callbacks = std::move(callbacks);
    state->self = state;
    state->io = std::thread([raw = state.get()] { raw->run(); });
    return std::make_shared<HelperConnection>(std::move(state));
}

std::shared_ptr<HelperConnection> HelperConnection::startHeld(const std::string& executable) {
    auto connection = start(executable, {});
    if (connection)
        connection->shared->held = true;   // before the message thread can deliver anything
    return connection;
}

void HelperConnection::deliverTo(Callbacks callbacks) {
    shared->callbacks = std::move(callbacks);
    shared->held = false;
    shared->postDelivery();
}

bool HelperConnection::isOpen() const {
    std::lock_guard lock(shared->mutex);
    return shared->open && !shared->endReason;
}

void HelperConnection::endNow() {
    // While the connection is open its thread has not reaped the helper, so the pid is still the helper's.
    std::lock_guard lock(shared->mutex);
    if (shared->open)
        kill(shared->pid, SIGKILL);
}

HelperConnection::~HelperConnection() {
    shared->delivering = false;
    shared->callbacks = {};
    {
        std::lock_guard lock(shared->mutex);
        shared->stopping = true;
    }
    signalWake(shared->wake);
    if (shared->io.joinable())
        shared->io.join();
}

bool HelperConnection::send(Frame&& frame) {
    OutgoingQueue pieces;
    try {
        pieces = frameBuffers(std::move(frame));
    } catch (const FrameError&) {
        return false;
    }
    {
        std::lock_guard lock(shared->mutex);
        if (!shared->open || shared->stopping || shared->queuedOut + queuedBytes(pieces) > maxQueuedBytes)
            return false;
        // A failed socket is left for the I/O thread to find, which is woken for it.
        const auto handover = sendOrQueue(shared->socket, std::move(pieces), shared->outbox, shared->queuedOut);
        if (!handover.queued && !handover.failed)
            return true;
    }
    signalWake(shared->wake);
    return true;
}

} // namespace choc::ui::helper
