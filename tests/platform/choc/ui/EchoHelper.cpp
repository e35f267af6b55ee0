// Stands in for the web view helper where only the socket matters: every byte that arrives on the
// descriptor given as "--socket-fd N" goes straight back, in order, and the program ends when the other
// end closes.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--socket-fd") != 0)
        return 2;
    const int socket = std::atoi(argv[2]);
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = read(socket, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        for (ssize_t written = 0; written < got;) {
            const ssize_t now = write(socket, buffer + written, static_cast<std::size_t>(got - written));
            if (now < 0 && errno == EINTR)
                continue;
            if (now <= 0)
                return 0;
            written += now;
        }
    }
}
