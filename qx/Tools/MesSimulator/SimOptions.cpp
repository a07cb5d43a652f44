/*
 * Builds the usage text and parses the command line into OPTIONS. Plain flags set a boolean; every
 * other option consumes the next argument, and ports, counts and rates must parse as the whole
 * argument. After the loop the options are checked against each other, so their order on the
 * command line does not matter. Any failure returns false with error naming the rejected text.
 */
#include "MesSimulator/SimOptions.h"

#include <exception>

namespace MES_SIM {

std::string Usage() {
    // The defaults in parentheses are text for the reader; the parser does not read them.
    return "Usage: MesSimulator [options]\n"
           "  --listen ADDRESS        address to listen on (127.0.0.1)\n"
           "  --port PORT             port to listen on (5212)\n"
           "  --refuse-initialize     answer \"_INITIALIZE\" with _OK false\n"
           "  --close-on-refusal      close the connection right after that refusal\n"
           "  --refuse-checkconfig    answer \"CheckConfig\" with _OK false\n"
           "  --hold                  leave calls unanswered until the \"release\" command\n"
           "  --quiet-prints          answer no \"Print\" call (none is expected)\n"
           "  --job FILE              print job (JSON object or array) sent once its format\n"
           "                          is registered; FormatFilename may be a reported relPath\n"
           "  --extra-format PATH     name PATH in the \"CheckConfig\" reply before the\n"
           "                          reported formats, as if the MES knew it\n"
           "  --frame-log FILE        write every frame received and sent to FILE\n"
           "  --png-dir DIR           save each received label image as DIR/label-N.png\n"
           "  --exit-after-prints N   stop after N label images\n"
           "  --load N                send N numbered copies of the first --job, each\n"
           "                          matched to its \"Print\" call, then print a summary\n"
           "  --window N              at most N jobs unanswered at a time (16)\n"
           "  --rate R                at most R jobs per second (no limit)\n"
           "  --soak SECONDS          inject faults for SECONDS while the feed runs, then\n"
           "                          settle and report (needs --load)\n"
           "  --seed N                seed of the faults (1)\n"
           "  --fault-every MS        mean wait between faults (5000)\n"
           "  --flood N               jobs sent at once to a deaf connection (20000)\n"
           "  --empty-frames N        frames of an empty fault (3000000)\n"
           "  --empty-seconds S       time an empty fault sends for at most (6)\n"
           "  --dense-values N        empty strings in each dense message (2600000)\n"
           "  --stall-seconds S       stop and fail a feed that gets no answer for S\n"
           "                          seconds, saying what it waits for (60)\n"
           "  --slow-jobs N           jobs a slow fault sends at once (200)\n"
           "  --slow-rate B           bytes a second a slow fault reads (32768)\n"
           "  --slow-seconds S        time a slow fault reads slowly (20)\n"
           "  --read-pause MS         wait MS after each frame read before reading the\n"
           "                          next, as a MES that stores each label first (0)\n"
           "  --read-rate B           read at most B bytes a second (0: no limit)\n"
           "Commands on standard input, one per line:\n"
           "  print JSON  send a print job   send TEXT  send a raw text frame\n"
           "  drop        drop the connection without a close frame\n"
           "  hold        stop answering calls   release  answer the held calls\n"
           "  status      print the job feed's figures\n"
           "  go          start the soak's faults once the warm-up is measured\n"
           "  fault KIND  inject one fault into a job feed, unless a soak injects its own:\n"
           "              drop, mute, malformed, burst (drop, then drop the next 3 at\n"
           "              once), deaf (stop reading, send --flood jobs at once, and the\n"
           "              jobs in flight again once the gateway registers anew), empty,\n"
           "              dense, resend or slow (send --slow-jobs jobs at once, then read\n"
           "              at --slow-rate for --slow-seconds, answering no \"Print\")\n"
           "  refuse      refuse the next \"_INITIALIZE\" and drop the connection\n"
           "  quit        stop\n";
}

namespace {

// The whole text must be consumed, so "5212x" is rejected, and 70000 fails the range test; stoi
// throws on text that is not a number or overflows int, which is caught and rejected.
bool ParsePort(const std::string& text, uint16_t& port) {
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used != text.size() || value < 0 || value > 65535)
            return false;
        port = static_cast<uint16_t>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The value is parsed as long long, stored, and accepted only if it is non-negative, fully
// consumed and survives the narrowing unchanged: "3000000000" read into a 32-bit int changes on
// the cast and is rejected, as is "-1". The target is written even when false is returned.
template <typename T>
bool ParseCount(const std::string& text, T& count) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        count = static_cast<T>(value);
        return used == text.size() && value >= 0 && static_cast<long long>(count) == value;
    } catch (const std::exception&) {
        return false;
    }
}

// Accepts any non-negative decimal, including 0 and exponent forms such as "1e3"; NaN fails the
// comparison and is rejected, as is trailing text.
bool ParseRate(const std::string& text, double& rate) {
    try {
        size_t used = 0;
        rate = std::stod(text, &used);
        return used == text.size() && rate >= 0.0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool ParseOptions(int argc, char** argv, OPTIONS& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Flags are matched before this test, so a flag may be the last argument; a value option
        // in last place gets the combined "unknown option or missing value" message.
        const bool hasValue = i + 1 < argc;
        // Advances i, so after value() argv[i] is the consumed value, which the error messages
        // below quote.
        const auto value = [&]() -> std::string { return argv[++i]; };
        if (arg == "--refuse-initialize") {
            options.m_RefuseInitialize = true;
        } else if (arg == "--close-on-refusal") {
            options.m_CloseOnRefusal = true;
        } else if (arg == "--refuse-checkconfig") {
            options.m_RefuseCheckConfig = true;
        } else if (arg == "--hold") {
            options.m_Hold = true;
        } else if (arg == "--quiet-prints") {
            options.m_QuietPrints = true;
        } else if (!hasValue) {
            error = "unknown option or missing value: " + arg;
            return false;
        } else if (arg == "--listen") {
            options.m_Address = value();
        } else if (arg == "--port") {
            if (!ParsePort(value(), options.m_Port)) {
                error = "bad port: " + std::string(argv[i]);
                return false;
            }
        } else if (arg == "--job") {
            options.m_JobFiles.push_back(value());
        } else if (arg == "--extra-format") {
            options.m_ExtraFormats.push_back(value());
        } else if (arg == "--frame-log") {
            options.m_FrameLog = value();
        } else if (arg == "--png-dir") {
            options.m_PngDir = value();
        } else if (arg == "--exit-after-prints") {
            if (!ParseCount(value(), options.m_ExitAfterPrints)) {
                error = "bad count: " + std::string(argv[i]);
                return false;
            }
        } else if (arg == "--load" || arg == "--window" || arg == "--soak" || arg == "--seed" ||
                   arg == "--fault-every" || arg == "--flood" || arg == "--stall-seconds" ||
                   arg == "--empty-frames" || arg == "--empty-seconds" || arg == "--dense-values" ||
                   arg == "--slow-jobs" || arg == "--slow-rate" || arg == "--slow-seconds" ||
                   arg == "--read-pause" || arg == "--read-rate") {
            const std::string text = value();
            // The argument is read once and routed by name; the final branch can only be
            // --stall-seconds, the one name of the list not matched before it.
            const bool ok = arg == "--load"            ? ParseCount(text, options.m_Load)
                            : arg == "--window"        ? ParseCount(text, options.m_Window)
                            : arg == "--soak"          ? ParseCount(text, options.m_SoakSeconds)
                            : arg == "--seed"          ? ParseCount(text, options.m_Seed)
                            : arg == "--fault-every"   ? ParseCount(text, options.m_FaultEveryMs)
                            : arg == "--flood"         ? ParseCount(text, options.m_FloodJobs)
                            : arg == "--empty-frames"  ? ParseCount(text, options.m_EmptyFrames)
                            : arg == "--empty-seconds" ? ParseCount(text, options.m_EmptySeconds)
                            : arg == "--dense-values"  ? ParseCount(text, options.m_DenseValues)
                            : arg == "--slow-jobs"     ? ParseCount(text, options.m_SlowJobs)
                            : arg == "--slow-rate" ? ParseCount(text, options.m_SlowBytesPerSecond)
                            : arg == "--slow-seconds" ? ParseCount(text, options.m_SlowSeconds)
                            : arg == "--read-pause"   ? ParseCount(text, options.m_ReadPauseMs)
                            : arg == "--read-rate" ? ParseCount(text, options.m_ReadBytesPerSecond)
                                                   : ParseCount(text, options.m_StallSeconds);
            if (!ok) {
                error = "bad count: " + text;
                return false;
            }
        } else if (arg == "--rate") {
            if (!ParseRate(value(), options.m_Rate)) {
                error = "bad rate: " + std::string(argv[i]);
                return false;
            }
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    // A window of zero would allow no job in flight, so at least one is required.
    if (options.m_Window < 1) {
        error = "the window must hold at least one job";
        return false;
    }
    // The stall limit must be at least a second, since the feed stops and fails after that long
    // without an answer.
    if (options.m_StallSeconds < 1) {
        error = "a feed must be let wait at least one second";
        return false;
    }
    // A load run copies the first job, so it needs a job file; a soak runs only on top of a load
    // feed.
    if (options.m_Load > 0 && options.m_JobFiles.empty()) {
        error = "--load needs a --job to copy";
        return false;
    }
    if (options.m_SoakSeconds > 0 && options.m_Load == 0) {
        error = "--soak needs --load";
        return false;
    }
    return true;
}

}  // namespace MES_SIM
