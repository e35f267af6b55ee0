#include "HelperProtocol.h"

#include "../value/Json.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/uio.h>

namespace choc::ui::helper {

namespace {

// [u32 length of the rest][u8 kind][u32 header length][header JSON][body], integers little-endian.
constexpr std::size_t lengthBytes = 4;
constexpr std::size_t fixedBytes = 1 + 4;

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16
           | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

Frame Frame::withText(FrameKind kind, std::string_view text) {
    Frame frame;
    frame.kind = kind;
    frame.body.assign(text.begin(), text.end());
    return frame;
}

std::string Frame::bodyText() const {
    return std::string(body.begin(), body.end());
}

std::vector<std::uint8_t> encodeFrameHead(const Frame& frame) {
    const std::string header = frame.header.isVoid() ? std::string() : json::toString(frame.header);
    const std::size_t rest = fixedBytes + header.size() + frame.body.size();
    if (rest > maxFrameBytes)
        throw FrameError("frame of " + std::to_string(rest) + " bytes is above the limit");
    std::vector<std::uint8_t> out;
    out.reserve(lengthBytes + fixedBytes + header.size());
    putU32(out, static_cast<std::uint32_t>(rest));
    out.push_back(static_cast<std::uint8_t>(frame.kind));
    putU32(out, static_cast<std::uint32_t>(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

bool carriesDescriptor(FrameKind kind) {
    return kind == FrameKind::pageSocket;
}

OutgoingQueue frameBuffers(Frame&& frame) {
    OutgoingQueue buffers;
    buffers.push_back({ encodeFrameHead(frame), std::move(frame.descriptor) });
    if (!frame.body.empty())
        buffers.push_back({ std::move(frame.body), {} });
    return buffers;
}

std::size_t queuedBytes(const OutgoingQueue& queue) {
    std::size_t bytes = 0;
    for (const auto& buffer : queue)
        bytes += buffer.bytes.size();
    return bytes;
}

std::optional<std::size_t> sendQueued(int socket, OutgoingQueue& queue, std::size_t& sentOfFront) {
    // A frame's head and body (and whatever follows them) go in one call; a buffer with a descriptor
    // starts a call of its own, so that the descriptor arrives with its own frame's first byte.
    constexpr std::size_t maxPieces = 16;
    std::size_t sent = 0;
    for (;;) {
        while (!queue.empty() && sentOfFront == queue.front().bytes.size()) {
            queue.pop_front();
            sentOfFront = 0;
        }
        if (queue.empty())
            return sent;
        std::array<iovec, maxPieces> pieces {};
        std::size_t count = 0;
        for (auto buffer = queue.begin(); buffer != queue.end() && count < maxPieces; ++buffer, ++count) {
            if (count > 0 && buffer->descriptor)
                break;
            const std::size_t skip = count == 0 ? sentOfFront : 0;
            pieces[count] = { buffer->bytes.data() + skip, buffer->bytes.size() - skip };
        }
        msghdr message {};
        message.msg_iov = pieces.data();
        message.msg_iovlen = count;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control {};
        const bool withDescriptor = queue.front().descriptor.get() >= 0;
        if (withDescriptor) {
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            const int fd = queue.front().descriptor.get();
            std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        }
        const ssize_t now = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (now < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return sent;
            return std::nullopt;
        }
        if (withDescriptor)
            queue.front().descriptor.reset();   // the other end has its own copy now
        sent += static_cast<std::size_t>(now);
        for (auto left = static_cast<std::size_t>(now); left > 0;) {
            const std::size_t rest = queue.front().bytes.size() - sentOfFront;
            if (left < rest) {
                sentOfFront += left;
                break;
            }
            left -= rest;
            queue.pop_front();
            sentOfFront = 0;
        }
    }
}

Handover sendOrQueue(int socket, OutgoingQueue&& buffers, OutgoingQueue& outbox, std::size_t& queuedOut) {
    if (queuedOut == 0) {
        std::size_t sentOfFront = 0;
        if (!sendQueued(socket, buffers, sentOfFront))
            return { true, false };
        if (buffers.empty())
            return {};
        auto& front = buffers.front().bytes;
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(sentOfFront));
    }
    queuedOut += queuedBytes(buffers);
    for (auto& buffer : buffers)
        outbox.push_back(std::move(buffer));
    return { false, true };
}

long receiveInto(int socket, FrameReader& reader) {
    constexpr std::size_t chunkBytes = 64 * 1024;
    constexpr std::size_t maxDescriptors = 4;
    thread_local std::vector<std::uint8_t> chunk(chunkBytes);   // what one read takes, kept rather than cleared
    alignas(cmsghdr) std::array<char, CMSG_SPACE(maxDescriptors * sizeof(int))> control {};
    iovec piece { chunk.data(), chunk.size() };
    msghdr message {};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0)
        return -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            reader.appendDescriptor(Descriptor(fd));
        }
    }
    reader.append(chunk.data(), static_cast<std::size_t>(got));
    return static_cast<long>(got);
}

void FrameReader::append(const std::uint8_t* data, std::size_t size) {
    if (consumed > 0 && consumed * 2 >= buffer.size()) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
        consumed = 0;
    }
    buffer.insert(buffer.end(), data, data + size);
}

void FrameReader::appendDescriptor(Descriptor descriptor) {
    if (descriptors.size() < maxUnclaimedDescriptors)
        descriptors.push_back(std::move(descriptor));
}

std::optional<Frame> FrameReader::next() {
    const std::size_t available = bufferedBytes();
    if (available < lengthBytes)
        return std::nullopt;
    const std::uint8_t* start = buffer.data() + consumed;
    const std::size_t rest = getU32(start);
    if (rest > maxFrameBytes)
        throw FrameError("announced frame of " + std::to_string(rest) + " bytes is above the limit");
    if (rest < fixedBytes)
        throw FrameError("frame too short");
    if (available < lengthBytes + rest)
        return std::nullopt;

    const std::uint8_t* p = start + lengthBytes;
    Frame frame;
    frame.kind = static_cast<FrameKind>(p[0]);
    const std::size_t headerSize = getU32(p + 1);
    if (headerSize > rest - fixedBytes)
        throw FrameError("frame header longer than its frame");
    const char* headerText = reinterpret_cast<const char*>(p + fixedBytes);
    if (headerSize > 0) {
        try {
            frame.header = json::parse(std::string_view(headerText, headerSize));
        } catch (const json::ParseError& e) {
            throw FrameError(std::string("frame header is not JSON: ") + e.what());
        }
        if (!frame.header.isObject())
            throw FrameError("frame header is not an object");
    }
    const std::uint8_t* body = p + fixedBytes + headerSize;
    frame.body.assign(body, start + lengthBytes + rest);
    consumed += lengthBytes + rest;
    if (carriesDescriptor(frame.kind) && !descriptors.empty()) {
        frame.descriptor = std::move(descriptors.front());
        descriptors.pop_front();
    }
    return frame;
}

} // namespace choc::ui::helper
