/*
 * Plays the MES side of the gateway's call protocol. Each received frame is parsed as a JSON call
 * and is either answered at once or parked while holding is on; Release later answers the parked
 * calls whose connection still exists. Answer picks a reply by the call's command: CheckConfig
 * lists the extra and reported formats and remembers relPath to absPath, Register records the
 * absPath under the connection's id, and Print is counted and handed to a watcher or saved as a
 * PNG. Queued jobs go out as "Print" notifications only once their resolved format is registered
 * on the current connection, and a closed connection's registrations are forgotten.
 */
#include "MesSimulator/CMesDialogue.h"

#include <QByteArray>
#include <filesystem>
#include <fstream>

#include "MesSimulator/CConnection.h"
#include "MesSimulator/CGatewayLinks.h"
#include "Net/Envelope.h"
#include "Platform/Text.h"

using nlohmann::json;
namespace ENVELOPE = _NET::ENVELOPE;

namespace MES_SIM {

namespace {

// Compact single-line output; invalid UTF-8 in a value is replaced instead of making dump throw,
// so a bad string from a job or call cannot abort sending.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Returns an empty string alike for a non-object, a missing key and a non-string member, so
// callers need only test for empty.
std::string StringMember(const json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "FormatId" stands for the MES's own bookkeeping that must come back in "Register".
void AddItem(json& items, const std::string& displayName, const std::string& absPath) {
    // FormatId is the item's 1-based position: with two extra formats and one reported item the
    // ids are 1, 2 and 3, so reported items' ids shift by the number of extra formats.
    items.push_back({{"DisplayName", displayName},
                     {"Type", "Bartender"},
                     {"absPath", absPath},
                     {"FormatId", static_cast<int>(items.size()) + 1}});
}

}  // namespace

CMesDialogue::CMesDialogue(CGatewayLinks& links, OPTIONS options, std::function<void()> stop)
    : m_Links(links), m_Options(std::move(options)), m_Stop(std::move(stop)) {}

// Appends to jobs file by file and stops at the first file that cannot be opened or parsed,
// leaving the earlier files' jobs in jobs. Parsing is done without exceptions, so a syntax error
// shows up as a discarded value.
bool CMesDialogue::ReadJobs(const std::vector<std::string>& files, std::vector<json>& jobs,
                            std::string& error) {
    for (const auto& file : files) {
        std::ifstream in(file);
        json value = json::parse(in, nullptr, false);
        if (!in || value.is_discarded()) {
            error = "cannot read the print job " + file;
            return false;
        }
        // A single object counts as a one-job file; an array [a, b] adds a and b as two jobs.
        if (!value.is_array())
            value = json::array({value});
        for (auto& job : value)
            jobs.push_back(std::move(job));
    }
    return true;
}

void CMesDialogue::Queue(std::vector<json> jobs) {
    for (auto& job : jobs)
        m_Jobs.push_back({std::move(job), false});
}

void CMesDialogue::Watch(std::function<void()> onRegistered,
                         std::function<void(const json&)> onPrint) {
    m_OnRegistered = std::move(onRegistered);
    m_OnPrint = std::move(onPrint);
}

void CMesDialogue::OnFrame(const std::shared_ptr<CConnection>& connection,
                           const std::string& text) {
    const json call = json::parse(text, nullptr, false);
    // Frames that are not JSON or carry no string command are logged, cut to 200 characters, and
    // never answered, even while holding.
    if (call.is_discarded() || StringMember(call, ENVELOPE::KEY_CMD).empty()) {
        m_Links.Info("not a call: " + text.substr(0, 200));
        return;
    }
    if (m_Options.m_Hold) {
        m_Held.push_back({connection, call});
        return;
    }
    Answer(connection, call);
}

void CMesDialogue::Hold() {
    m_Options.m_Hold = true;
}

void CMesDialogue::Release() {
    m_Options.m_Hold = false;
    // The held list is taken and cleared before answering, so the member is left in a defined
    // empty state; calls whose connection has gone by now are dropped without a reply.
    auto held = std::move(m_Held);
    m_Held.clear();
    for (const auto& call : held) {
        if (auto connection = call.m_Connection.lock())
            Answer(connection, call.m_Call);
    }
}

void CMesDialogue::RefuseInitialize() {
    m_Options.m_RefuseInitialize = true;
}

void CMesDialogue::ForgetRegistrations(const CConnection& connection) {
    m_Registered.erase(connection.Id());
}

void CMesDialogue::Answer(const std::shared_ptr<CConnection>& connection, const json& call) {
    const std::string command = StringMember(call, ENVELOPE::KEY_CMD);
    if (command == "_INITIALIZE") {
        const bool refuse = m_Options.m_RefuseInitialize;
        Reply(connection, call, !refuse);
        if (refuse)
            m_Links.Info("refused _INITIALIZE on #" + std::to_string(connection->Id()));
        // The connection is closed only after the refusal reply was queued, so the gateway gets
        // the refusal first.
        if (refuse && m_Options.m_CloseOnRefusal)
            connection->Close();
    } else if (command == "CheckConfig") {
        if (m_Options.m_RefuseCheckConfig) {
            Reply(connection, call, false);
        } else {
            Reply(connection, call, true, AnswerCheckConfig(call));
        }
    } else if (command == "Register") {
        // The OK goes out before the format is recorded, so it precedes any "Print" notification
        // that SendDueJobs sends for this registration.
        Reply(connection, call, true);
        AnswerRegister(*connection, call);
    } else if (command == "Print") {
        // The gateway expects no answer to its results: a quiet MES sends none.
        if (!m_Options.m_QuietPrints && !connection->Quiet())
            Reply(connection, call, true);
        // Every "Print" is counted and passed on, whether or not it was answered.
        AnswerPrint(call);
    } else {
        Reply(connection, call, false);
    }
}

json CMesDialogue::AnswerCheckConfig(const json& call) {
    // Each CheckConfig replaces the relPath map, so job names resolve only against the latest
    // report. Example: extra "/x.btw" and a reported {relPath "a.btw", absPath "/f/a.btw"} give
    // items with FormatId 1 and 2 and map "a.btw" to "/f/a.btw". Items lacking either path are
    // skipped and take no id; a missing or non-array Items yields only the extra formats.
    m_Reported.clear();
    json items = json::array();
    for (const auto& path : m_Options.m_ExtraFormats)
        AddItem(items, path, path);
    const auto reported = call.find("Items");
    if (reported == call.end() || !reported->is_array())
        return {{"Items", items}};
    for (const auto& item : *reported) {
        const std::string relPath = StringMember(item, "relPath");
        const std::string absPath = StringMember(item, "absPath");
        if (relPath.empty() || absPath.empty())
            continue;
        m_Reported[relPath] = absPath;
        AddItem(items, relPath, absPath);
    }
    return {{"Items", items}};
}

void CMesDialogue::AnswerRegister(const CConnection& connection, const json& call) {
    const std::string absPath = StringMember(call, "absPath");
    // A Register without absPath records nothing, sends no jobs and does not notify the watcher.
    // The per-connection set makes a repeated registration harmless.
    if (absPath.empty())
        return;
    m_Registered[connection.Id()].insert(absPath);
    SendDueJobs();
    if (m_OnRegistered)
        m_OnRegistered();
}

// Each queued job is sent at most once; its FormatFilename is rewritten to the resolved path
// before sending, and jobs whose format is not yet registered wait for a later Register.
void CMesDialogue::SendDueJobs() {
    for (auto& job : m_Jobs) {
        if (job.m_Sent)
            continue;
        const std::string format = ResolveFormat(StringMember(job.m_Data, "FormatFilename"));
        if (!IsRegistered(format))
            continue;
        job.m_Data["FormatFilename"] = format;
        job.m_Sent = true;
        SendPrint(job.m_Data);
    }
}

// Names that were not reported pass through unchanged, so a job may name an absolute path
// directly.
std::string CMesDialogue::ResolveFormat(const std::string& name) const {
    const auto reported = m_Reported.find(name);
    return reported == m_Reported.end() ? name : reported->second;
}

// Only registrations made on the current connection count; a format registered on another
// connection does not.
bool CMesDialogue::IsRegistered(const std::string& absPath) const {
    const auto current = m_Links.Current();
    if (!current)
        return false;
    const auto registered = m_Registered.find(current->Id());
    return registered != m_Registered.end() && registered->second.count(absPath) > 0;
}

// With no current connection the job is dropped without notice.
void CMesDialogue::SendPrint(const json& job) {
    if (const auto current = m_Links.Current())
        SendPrintTo(current, job);
}

void CMesDialogue::SendPrintTo(const std::shared_ptr<CConnection>& connection, const json& job) {
    m_Links.Send(connection, Dump({{ENVELOPE::KEY_MAGIC, ENVELOPE::NOTIFICATION_MAGIC},
                                   {ENVELOPE::KEY_TYPE, "Print"},
                                   {ENVELOPE::KEY_DATA, job}}));
}

// With a watcher set, the call goes only to it; saving the image and the exit-after count apply
// only without one. With --exit-after-prints 3 the stop callback runs on the third "Print" and
// again on each later one.
void CMesDialogue::AnswerPrint(const json& call) {
    ++m_Prints;
    if (m_OnPrint) {
        m_OnPrint(call);
        return;
    }
    SaveImage(call);
    if (m_Options.m_ExitAfterPrints > 0 && m_Prints >= m_Options.m_ExitAfterPrints)
        m_Stop();
}

void CMesDialogue::SaveImage(const json& call) {
    const std::string base64 = StringMember(call, "base64PngData");
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Strict decoding: invalid base64 is reported even when no PNG directory is set.
    if (!decoded) {
        m_Links.Info("label image " + std::to_string(m_Prints) + " is not valid base64");
        return;
    }
    if (m_Options.m_PngDir.empty())
        return;
    // Files are numbered by the print count, so the first "Print" writes label-1.png, overwriting
    // any earlier file of that name.
    const auto file =
        std::filesystem::path(m_Options.m_PngDir) / ("label-" + std::to_string(m_Prints) + ".png");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(decoded.decoded.constData(), decoded.decoded.size());
    out.close();
    const std::string name = _OS::PathToUtf8(file);
    // The stream is tested after close, which sets the failbit when writing or flushing failed.
    m_Links.Info(out ? "saved " + name + " (" + std::to_string(decoded.decoded.size()) + " bytes)"
                     : "cannot write " + name);
}

void CMesDialogue::Reply(const std::shared_ptr<CConnection>& connection, const json& call, bool ok,
                         json reply) {
    // Echoes the call's id, or null when the call had none, so the gateway can match the reply.
    reply[ENVELOPE::KEY_ID] = call.contains(ENVELOPE::KEY_ID) ? call[ENVELOPE::KEY_ID] : json();
    reply[ENVELOPE::KEY_OK] = ok;
    m_Links.Send(connection, Dump(reply));
}

}  // namespace MES_SIM
