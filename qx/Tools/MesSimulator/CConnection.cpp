/*
 * Runs one server-side WebSocket connection: Start sets the socket options and accepts the
 * handshake, then Read loops over whole text frames, hands each to the owner's OnFrame and may
 * pause between reads. Send queues frames, and Write drains the queue with one async_write at a
 * time; when the queue empties, a pending DropWhenSent or Close is carried out. Every path that
 * ends the connection goes through Finish, which reports to the owner's OnClosed at most once.
 * Each completion handler holds a shared_from_this pointer, which keeps the object alive while an
 * operation is pending.
 */
#include "MesSimulator/CConnection.h"

#include <limits>

#include "MesSimulator/CMesSimulator.h"

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace MES_SIM {

namespace {
// Label images of large formats at high resolutions run to several MiB of base64.
constexpr size_t kMaxMessage = 64 * 1024 * 1024;
}  // namespace

// The pause timer is built on the stream's executor, so its waits run where the reads and writes
// do.
CConnection::CConnection(boost::asio::ip::tcp::socket socket, CMesSimulator& owner, int id)
    : m_Ws(std::move(socket)), m_ReadPauseTimer(m_Ws.get_executor()), m_Owner(owner), m_Id(id) {}

void CConnection::Start() {
    // A reply and the next job go out back to back: without this the job waits for the
    // gateway's delayed acknowledgement of the reply (about 40 ms).
    beast::error_code ignored;
    beast::get_lowest_layer(m_Ws).socket().set_option(boost::asio::ip::tcp::no_delay(true),
                                                      ignored);
    m_Ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_Ws.read_message_max(kMaxMessage);
    m_Ws.async_accept([self = shared_from_this()](beast::error_code ec) {
        if (ec) {
            self->Finish("handshake failed: " + ec.message());
            return;
        }
        self->m_Open = true;
        self->m_Ws.text(true);
        self->m_Owner.OnOpen(self);
        // OnOpen may already have ended the connection through Finish; no read is started then.
        if (!self->m_Finished)
            self->Read();
    });
}

void CConnection::Read() {
    m_Ws.async_read(m_Buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
            self->Finish(ec.message());
            return;
        }
        // A read under way when the connection was muted: what it brings is never looked at.
        if (self->m_Muted)
            return;
        std::string text = beast::buffers_to_string(self->m_Buffer.data());
        // The buffer is emptied after the copy; otherwise the next read would append its frame to
        // this one.
        self->m_Buffer.consume(self->m_Buffer.size());
        self->m_Owner.OnFrame(self, text);
        // OnFrame may finish or mute this connection, and then no further read is started.
        if (self->m_Finished || self->m_Muted)
            return;
        // A zero or negative pause reads the next frame at once.
        if (self->m_ReadPause.count() <= 0)
            return self->Read();
        self->m_ReadPauseTimer.expires_after(self->m_ReadPause);
        self->m_ReadPauseTimer.async_wait([self](beast::error_code) {
            // The wait's error code is not checked; only the finished and muted flags decide
            // whether reading goes on.
            if (!self->m_Finished && !self->m_Muted)
                self->Read();
        });
    });
}

void CConnection::ReadAtMost(size_t bytesPerSecond) {
    // Zero becomes the largest size_t, which the rate policy takes as no limit.
    beast::get_lowest_layer(m_Ws).rate_policy().read_limit(
        bytesPerSecond == 0 ? (std::numeric_limits<size_t>::max)() : bytesPerSecond);
}

void CConnection::Send(std::string text) {
    // Frames sent before the handshake or after an end was requested are silently discarded.
    if (!m_Open || m_Finished || m_CloseRequested || m_DropRequested)
        return;
    m_Outgoing.push_back(std::move(text));
    // Only the first frame in an empty queue starts a write; the completion handler writes the
    // rest, so at most one write is outstanding.
    if (m_Outgoing.size() == 1)
        Write();
}

void CConnection::Write() {
    // The buffer points into the deque's front string, which push_back leaves in place; it is
    // popped only once the write completes.
    m_Ws.async_write(boost::asio::buffer(m_Outgoing.front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                         if (ec) {
                             self->Finish(ec.message());
                             return;
                         }
                         self->m_Outgoing.pop_front();
                         if (!self->m_Outgoing.empty()) {
                             self->Write();
                         } else if (self->m_DropRequested) {
                             self->Drop();
                         } else if (self->m_CloseRequested) {
                             self->StartClose();
                         }
                     });
}

void CConnection::Close() {
    if (!m_Open || m_Finished || m_CloseRequested)
        return;
    m_CloseRequested = true;
    // The stream allows one write at a time, and the close frame is one.
    if (m_Outgoing.empty())
        StartClose();
}

void CConnection::StartClose() {
    m_Ws.async_close(websocket::close_code::normal,
                     [self = shared_from_this()](beast::error_code) { self->Finish("closed"); });
}

void CConnection::Drop() {
    beast::error_code ignored;
    // Errors from shutdown and close are ignored; operations still pending complete with errors
    // and reach Finish, which then returns at once.
    beast::get_lowest_layer(m_Ws).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                    ignored);
    beast::get_lowest_layer(m_Ws).socket().close(ignored);
    Finish("dropped");
}

void CConnection::DropWhenSent() {
    m_DropRequested = true;
    if (m_Outgoing.empty())
        Drop();
}

void CConnection::Finish(const std::string& reason) {
    if (m_Finished)
        return;
    m_Finished = true;
    m_Owner.OnClosed(shared_from_this(), reason);
}

}  // namespace MES_SIM
