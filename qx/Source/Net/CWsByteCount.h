#pragma once

#include <boost/beast/core/rate_policy.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace _NET {

// Rate policy of a connection's TCP stream that limits nothing and counts what the system has
// taken of our writes, partial writes included: every write of the WebSocket stream above,
// handshake and control frames too, passes here. The member names are the ones Beast asks for.
struct CWsByteCount {
    uint64_t Written() const { return m_Written; }

private:
    friend class boost::beast::rate_policy_access;

    static constexpr size_t kAll = (std::numeric_limits<size_t>::max)();

    size_t available_read_bytes() const noexcept { return kAll; }
    size_t available_write_bytes() const noexcept { return kAll; }
    void transfer_read_bytes(size_t) const noexcept {}
    void transfer_write_bytes(size_t bytes) noexcept { m_Written += bytes; }
    void on_timer() const noexcept {}

    uint64_t m_Written = 0;
};

}  // namespace _NET
