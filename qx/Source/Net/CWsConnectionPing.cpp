#include "Net/CWsConnection.h"

#include <boost/beast/websocket.hpp>
#include <utility>

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace _NET {

// CWsConnection's pings and pongs, and the give-up of a peer that shows no sign of life.

namespace {

// A control frame of ours: two bytes of header and the mask, then its payload (at most 125).
constexpr uint64_t kControlFrameHead = 6;

}  // namespace

void CWsConnection::OnControl(websocket::frame_type kind, beast::string_view payload) {
    if (m_Phase == PHASE_ENDED)
        return;
    // Any frame is a sign of life, also a pong that answers none of our pings.
    m_Heard = true;
    CWsMessage message;
    message.str = std::string(payload.data(), payload.size());
    if (kind == websocket::frame_type::pong) {
        message.type = CWsMessage::TYPE_PONG;
    } else if (kind == websocket::frame_type::ping) {
        // The stream answers it with a pong of the same payload.
        m_ControlBytes += kControlFrameHead + payload.size();
        message.type = CWsMessage::TYPE_PING;
    } else {
        return;
    }
    m_Hooks.m_Report(std::move(message));
}

void CWsConnection::SchedulePing() {
    if (m_Settings.m_PingInterval.count() <= 0)
        return;
    m_PingTimer.expires_after(m_Settings.m_PingInterval);
    m_PingTimer.async_wait(
        [self = shared_from_this()](beast::error_code ec) { self->OnPingTimer(ec); });
}

bool CWsConnection::TookOurBytes() {
    // Control frames are counted when asked for, before their bytes are written: a frame of
    // ours that goes out never raises the mark, and every byte beyond the mark is a message's.
    const uint64_t written = beast::get_lowest_layer(m_Ws).rate_policy().Written();
    if (written <= m_Taken + m_ControlBytes)
        return false;
    m_Taken = written - m_ControlBytes;
    return true;
}

// A peer is judged by its progress, not by its pong, which may wait behind megabytes of our
// messages on a slow link: it is alive while it sends us frames or takes our bytes. It is given
// up when, for a whole interval after a ping was due, it did neither, whether or not our ping
// has gone out: behind full buffers it may never get out.
void CWsConnection::OnPingTimer(beast::error_code ec) {
    if (ec || !IsOpen())
        return;
    const bool heard = std::exchange(m_Heard, false);
    const bool took = TookOurBytes();
    // While we hold reading the peer's frames cannot be heard: the silence is ours, unless our
    // messages waited for it all along and it took none of them.
    const bool held = std::exchange(m_HeldSinceTick, m_ReadHeld);
    const bool queued = std::exchange(m_QueuedAtTick, !m_Queue.empty());
    if (m_Phase == PHASE_PINGED && !heard && !took && !(held && !queued))
        return StartClose(1011, "Ping timeout", CWsEngine::kDeadPeerCloseTimeout);
    // The stream takes one ping at a time: one still waiting behind a long write asks already.
    m_Phase = PHASE_PINGED;
    if (!m_PingInFlight) {
        m_PingInFlight = true;
        m_ControlBytes += kControlFrameHead;
        m_Ws.async_ping({},
                        [self = shared_from_this()](beast::error_code ec) { self->OnPing(ec); });
    }
    SchedulePing();
}

void CWsConnection::OnPing(beast::error_code ec) {
    m_PingInFlight = false;
    if (ec)
        Lost(ec);
}

}  // namespace _NET
