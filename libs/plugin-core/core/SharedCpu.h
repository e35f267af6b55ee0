#pragma once
// Keeps a thread on one CPU that every process on this machine picks alike: the highest-numbered CPU
// the thread may run on. Threads that hand work on to one another (a transmitter's stream thread, the
// ZeroMQ I/O threads that send and receive on loopback, a receiver's stream thread) wake one another at
// once on a CPU that runs, while a wake-up on another, idle CPU can wait milliseconds for that CPU to run
// again, on a virtual machine as long as 15 ms. Threads the caller starts afterwards run on that CPU too.

#include <sched.h>

namespace brisel {

// The highest-numbered CPU of the set, or -1 when it is empty.
int highestCpu(const cpu_set_t& set);

// Keeps the calling thread on the highest CPU it may run on; false where that cannot be set, and the
// thread then runs where it did.
bool keepCallingThreadOnSharedCpu();

} // namespace brisel
