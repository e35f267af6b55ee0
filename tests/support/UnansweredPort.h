#pragma once
// A loopback port whose accept queue is full: the kernel drops further connection requests, so a client
// stays in its connecting phase until it gives up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace brisel::test {

class UnansweredPort {
public:
    UnansweredPort() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 0) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {   // more than the queue takes
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&address), length);
            fillers.push_back(fd);
        }
    }
    ~UnansweredPort() {
        for (const int fd : fillers)
            close(fd);
        close(listener);
    }
    int port = 0;

private:
    int listener = -1;
    std::vector<int> fillers;
};

} // namespace brisel::test
