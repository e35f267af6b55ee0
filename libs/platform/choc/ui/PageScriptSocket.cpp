#include "PageScriptSocket.h"

#include "HelperProtocol.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace choc::ui::helper {

namespace {

void signalWake(int wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake, &one, sizeof(one));
}

} // namespace

struct PageScriptSocket::Shared {
    Descriptor socket;
    Descriptor wake;

    mutable std::mutex mutex;
    OutgoingQueue outbox;          // what the sending thread left for the writer
    std::size_t queuedOut = 0;     // bytes handed to send() and not yet written
    bool open = true;
    bool stopping = false;
    std::thread writer;

    void run();
};

void PageScriptSocket::Shared::run() {
    OutgoingQueue writing;
    std::size_t writeOffset = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            while (!outbox.empty()) {
                writing.push_back(std::move(outbox.front()));
                outbox.pop_front();
            }
        }
        // With nothing to write, only the page's end going away (POLLHUP, always reported) wakes it.
        pollfd fds[2] = { { socket.get(), static_cast<short>(writing.empty() ? 0 : POLLOUT), 0 }, { wake.get(), POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wake.get(), &count, sizeof(count));
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            break;
        if (fds[0].revents & POLLOUT) {
            const auto sent = sendQueued(socket.get(), writing, writeOffset);
            if (!sent)
                break;
            std::lock_guard lock(mutex);
            queuedOut -= *sent;
        }
    }
    std::lock_guard lock(mutex);
    open = false;
}

PageScriptSocket::PageScriptSocket(std::unique_ptr<Shared> state) : shared(std::move(state)) {}

std::unique_ptr<PageScriptSocket> PageScriptSocket::open(Descriptor& pageEnd) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return nullptr;
    auto state = std::make_unique<Shared>();
    state->socket = Descriptor(ends[0]);
    Descriptor other(ends[1]);
    state->wake = Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake)
        return nullptr;
    state->writer = std::thread([raw = state.get()] { raw->run(); });
    pageEnd = std::move(other);
    return std::make_unique<PageScriptSocket>(std::move(state));
}

PageScriptSocket::~PageScriptSocket() {
    {
        std::lock_guard lock(shared->mutex);
        shared->stopping = true;
    }
    signalWake(shared->wake.get());
    shared->writer.join();
}

bool PageScriptSocket::isOpen() const {
    std::lock_guard lock(shared->mutex);
    return shared->open;
}

bool PageScriptSocket::send(std::string_view script) {
    OutgoingQueue pieces;
    try {
        pieces = frameBuffers(Frame::withText(FrameKind::evaluate, script));
    } catch (const FrameError&) {
        return false;
    }
    {
        std::lock_guard lock(shared->mutex);
        if (!shared->open || shared->queuedOut + queuedBytes(pieces) > maxQueuedBytes)
            return false;
        const auto handover = sendOrQueue(shared->socket.get(), std::move(pieces), shared->outbox, shared->queuedOut);
        if (handover.failed) {
            shared->open = false;
            return false;
        }
        if (!handover.queued)
            return true;
    }
    signalWake(shared->wake.get());
    return true;
}

} // namespace choc::ui::helper
