// The beacon listener's rule for a known id that a beacon places on another port, at the listener itself:
// the test plays the receive thread, making the connections the listener asks for and reporting what
// arrives on them, and sends the beacons to a port of its own.

#include "StreamTestSupport.h"

#include <plugin-core/ipc/BeaconListener.h>
#include <plugin-core/ipc/SourceConnections.h>
#include <plugin-core/ipc/StreamWire.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace brisel {
namespace {

using Clock = SourceConnections::Clock;

// Every command the listener gave up to and including the connect command for the endpoint, which
// follows a beacon that the test sends last; empty when none came within the bound.
std::vector<EndpointCommand> commandsUntilConnect(BeaconListener& listener, const std::string& endpoint) {
    std::vector<EndpointCommand> commands;
    test::eventually([&] {
        EndpointCommand command;
        while (listener.popCommand(command)) {
            commands.push_back(command);
            if (command.op == EndpointCommand::connect && command.endpoint == endpoint)
                return true;
        }
        return false;
    });
    if (commands.empty() || commands.back().endpoint != endpoint)
        commands.clear();
    return commands;
}

bool has(const std::vector<EndpointCommand>& commands, std::uint8_t op, const std::string& endpoint) {
    for (const auto& command : commands)
        if (command.op == op && command.endpoint == endpoint)
            return true;
    return false;
}

// A beacon that names another port for a known id moves its connection only when that connection has
// closed or fell silent past the time-out. A transmitter that starts again on its port speaks again on
// the same connection (its alive message, then its frames), which is then live again: an intruder's
// beacon moves nothing. One that starts again on a new port has closed the old connection first, and its
// beacon moves it at once.
TEST(BeaconListener, ABeaconMovesAKnownIdToAnotherPortOnlyOnceItsConnectionClosedOrFellSilent) {
    constexpr std::uint32_t id = 5150, marker = 6160;
    constexpr std::uint16_t known = 40001, other = 40002, markerPort = 40003;
    using History = std::function<void(SourceConnections&)>;
    const auto speaks = [](SourceConnections& c) { c.heard(id, Clock::now()); c.saidWhoItIs(id); };
    const auto closes = [](SourceConnections& c) { c.heard(id, Clock::now()); c.closed(id); };
    struct Case { const char* what; History history; bool moves; };
    const Case cases[] = {
        { "live", speaks, false },
        { "closed", [&](SourceConnections& c) { speaks(c); closes(c); }, true },
        { "silent past the time-out", [&](SourceConnections& c) {
              speaks(c);
              c.heard(id, Clock::now() - BeaconListener::sourceTimeout - std::chrono::seconds(1));
          }, true },
        { "restarted on the same port", [&](SourceConnections& c) { speaks(c); closes(c); speaks(c); }, false },
        { "restarted on a new port", [&](SourceConnections& c) { speaks(c); closes(c); }, true },
        { "restarted on the same port, heard by its frames", [&](SourceConnections& c) {
              speaks(c);
              closes(c);
              c.heard(id, Clock::now());
          }, false },
    };
    for (const auto& c : cases) {
        const auto settings = test::privateStreamSettings();
        SourceConnections connections;
        BeaconListener listener(settings, 100, connections);
        const auto knownEndpoint = stream::subscriberEndpoint(known), otherEndpoint = stream::subscriberEndpoint(other);
        const auto markerEndpoint = stream::subscriberEndpoint(markerPort);

        test::sendDatagram(settings.beaconPort, test::beaconDatagram(id, known));
        ASSERT_FALSE(commandsUntilConnect(listener, knownEndpoint).empty()) << c.what << ": the first beacon was not heard";
        connections.connected(id, knownEndpoint);
        c.history(connections);

        // The beacon for the other port, then one of another id that shows the first was handled.
        test::sendDatagram(settings.beaconPort, test::beaconDatagram(id, other));
        test::sendDatagram(settings.beaconPort, test::beaconDatagram(marker, markerPort));
        const auto commands = commandsUntilConnect(listener, markerEndpoint);
        ASSERT_FALSE(commands.empty()) << c.what << ": the beacons were not heard";
        EXPECT_EQ(has(commands, EndpointCommand::connect, otherEndpoint), c.moves) << c.what;
        EXPECT_EQ(has(commands, EndpointCommand::disconnect, knownEndpoint), c.moves) << c.what;
    }
}

} // namespace
} // namespace brisel
