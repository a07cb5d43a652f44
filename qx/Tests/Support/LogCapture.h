#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace SUPPORT {

// The last lines logged through _LOG while it lives, through a logger of its own.
struct CLogCapture {
    CLogCapture() { spdlog::register_logger(m_Logger); }
    ~CLogCapture() { spdlog::drop(m_Logger->name()); }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    // Lines that hold the text.
    size_t Count(const std::string& text) const {
        const auto lines = m_Sink->last_formatted();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_Sink =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    std::shared_ptr<spdlog::logger> m_Logger = std::make_shared<spdlog::logger>("capture", m_Sink);
};

}  // namespace SUPPORT
