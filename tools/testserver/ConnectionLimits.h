#pragma once

#include <cstddef>

namespace OrvaneTest {

// Limits for a server that faces clients it cannot trust (the publisher
// service players' launchers talk to). All off by default: tests that
// provoke slow or large requests on purpose see plain httplib.
struct ConnectionLimits
{
    int requestTimeoutMs = 0; // > 0: a request (line, headers, body) must arrive whole within this
    size_t maxBodyBytes = 0; // > 0: larger request bodies are answered 413 and not read
    size_t maxWorkers = 1024; // connections served at once; a new worker per connection up to this

    bool guarded() const { return requestTimeoutMs > 0 || maxBodyBytes > 0; }
};

} // namespace OrvaneTest
