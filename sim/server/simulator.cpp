/*
 * Runs the simulator's links and its control commands. start() builds one ScannerDevice and
 * LinkServer per configured link, and only then opens the control socket, whose lines come back
 * through execute(). execute() splits a line into words, takes mu_, and run_command() dispatches
 * on the first word, after an optional "link N" prefix that picks the device. Every reply begins
 * with "ok" or "error". stop() closes the control server before taking mu_, then unplugs each
 * device before stopping its server.
 */
#include "simulator.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <link_paths.h>

#include "../device/make_physics.h"
#include "../device/parse_unsigned.h"
#include "../device/request_names.h"

namespace lyrasim {

namespace {

// Splits on runs of whitespace, so leading, trailing and repeated spaces give no empty words: "
// plug  1 " yields {"plug", "1"}.
std::vector<std::string> split_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// "[count|always]" at words[at]; count 1 when absent.
bool parse_count(const std::vector<std::string>& words, size_t at, int& count) {
    if (words.size() <= at) {
        count = 1;
        return true;
    }
    if (words[at] == "always") {
        count = FaultPlan::kForever;
        return true;
    }
    unsigned long v = 0;
    // A numeric count is parsed with 1'000'000 as the bound given to parse_unsigned; "always"
    // instead maps to FaultPlan::kForever, which run_command later prints back as "always" because
    // it is negative.
    if (!parse_unsigned(words[at], 1'000'000, v)) return false;
    count = static_cast<int>(v);
    return true;
}

// Pads to four upper-case hex digits, so 0x1A2 becomes "0x01A2"; the 8-byte buffer holds "0xFFFF"
// plus its terminator.
std::string hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

const char* kCommandHelp =
    "ok commands: ping (answers with the process id) | list | [link N] unplug [N] | [link N] plug [N] | [link N] fail REQUEST [COUNT|always] | "
    "[link N] stall REQUEST [COUNT|always] | [link N] empty-reads N | [link N] header-mid [COUNT] | "
    "[link N] header-at-end [COUNT] | [link N] header-size WxH [COUNT] | [link N] reset-faults | [link N] stats | "
    "[link N] finger ...";

}  // namespace

Simulator::Simulator(SimulatorConfig config) : config_(std::move(config)) {}

Simulator::~Simulator() { stop(); }

bool Simulator::start(std::string& error) {
    std::lock_guard lock(mu_);
    // Clearing first makes a repeated start rebuild every link from config_. On any failure links_
    // is cleared and false returned, with error as the failing call set it.
    links_.clear();
    for (size_t i = 0; i < config_.links.size(); ++i) {
        const auto id = resolve_identity(config_.links[i], static_cast<int>(i), error);
        if (!id) return false;
        Link link;
        link.name = kLinkNamePrefix + std::to_string(i);
        link.options = config_.links[i];
        link.device = std::make_unique<ScannerDevice>(*id, make_physics(config_.links[i]));
        link.server = std::make_unique<LinkServer>(config_.linkDirectory, link.name, *link.device);
        if (!link.server->start(error)) {
            links_.clear();
            return false;
        }
        links_.push_back(std::move(link));
    }
    // The callback re-enters through execute(), which takes mu_, and captures this; stop()
    // therefore stops the control server before anything it reaches is torn down.
    control_ = std::make_unique<ControlServer>([this](const std::string& line) { return execute(line); });
    if (!control_->start(config_.linkDirectory + "/" + cvp::devlink::kControlSocketName, error)) {
        control_.reset();
        links_.clear();
        return false;
    }
    return true;
}

void Simulator::stop() {
    // The control socket goes first (without the lock: its client threads may be waiting for it).
    if (control_) control_->stop();
    std::lock_guard lock(mu_);
    control_.reset();
    for (Link& l : links_) {
        // Unplugging before stopping lets calls in progress end as failures before
        // LinkServer::stop() joins its threads.
        l.device->unplug();
        l.server->stop();
    }
    links_.clear();
}

std::string Simulator::execute(const std::string& line) {
    const std::vector<std::string> words = split_words(line);
    // Blank lines are rejected here, which also guarantees run_command a non-empty words[0].
    if (words.empty()) return "error empty command";
    std::lock_guard lock(mu_);
    return run_command(words);
}

// Called under mu_ via run_command; each link adds one field such as
// "CvLyra-0,product=0x01A2,...,state=plugged,stream=off".
std::string Simulator::list_links() const {
    std::string out = "ok";
    for (const Link& l : links_) {
        const DeviceState s = l.device->snapshot();
        out += " " + l.name + ",product=" + hex4(s.id.productId) + ",sensor=" + std::to_string(s.id.sensorType) +
               ",storage=" + std::to_string(s.id.storageBytes) +
               ",table=" + (s.id.pipeTable == PipeTableLayout::Kernel64 ? "64" : "32") +
               ",state=" + (l.device->plugged() ? "plugged" : "unplugged") +
               ",stream=" + (s.runtime.streaming ? "on" : "off");
    }
    return out;
}

// Caller holds mu_ and has checked index. Unplug also stops the server so the socket file
// disappears. Plug restarts it, which is a new device instance for clients. If that restart fails,
// the device is unplugged again so that plugged state and socket agree.
std::string Simulator::set_plugged(size_t index, bool plugged) {
    Link& l = links_[index];
    if (plugged == l.device->plugged()) return "ok " + l.name + (plugged ? " already plugged" : " already unplugged");
    if (!plugged) {
        l.device->unplug();  // calls in progress fail with "device not connected"
        l.server->stop();    // the socket disappears
        return "ok " + l.name + " unplugged";
    }
    l.device->plug();
    std::string error;
    if (!l.server->start(error)) {
        l.device->unplug();
        return "error " + error;
    }
    return "ok " + l.name + " plugged";
}

std::string Simulator::run_command(const std::vector<std::string>& all) {
    size_t index = 0;
    // A copy, so that the "link N" prefix can be erased; index stays 0 when no link is named, so
    // bare commands act on link 0.
    std::vector<std::string> words = all;
    auto pick_link = [&](const std::string& text) -> bool {
        unsigned long v = 0;
        // The bound is the last valid index; with no links it becomes 0, and the empty check still
        // rejects. With 3 links, "link 2 stats" picks 2 and "link 3 stats" fails.
        if (!parse_unsigned(text, links_.size() == 0 ? 0 : links_.size() - 1, v) || links_.empty()) return false;
        index = v;
        return true;
    };
    if (words[0] == "link") {
        // Fewer than three words means "link N" has no command after it.
        if (words.size() < 3 || !pick_link(words[1])) return "error usage: link N COMMAND (N a link number)";
        words.erase(words.begin(), words.begin() + 2);
    }
    const std::string& cmd = words[0];
    // ping, help and list answer even with no links; every later command needs links_.
    if (cmd == "ping") return "ok lyrasim pid=" + std::to_string(::getpid());
    if (cmd == "help") return kCommandHelp;
    if (cmd == "list") return list_links();
    if (links_.empty()) return "error no links";

    if (cmd == "unplug" || cmd == "plug") {
        // Both "plug 1" and "link 1 plug" select link 1; if both are given, the trailing number
        // wins because pick_link runs last.
        if (words.size() > 2 || (words.size() == 2 && !pick_link(words[1]))) return "error usage: " + cmd + " N";
        return set_plugged(index, cmd == "plug");
    }
    ScannerDevice& dev = *links_[index].device;
    if (cmd == "fail" || cmd == "stall") {
        int count = 1;
        const auto request = words.size() >= 2 ? parse_request(words[1]) : std::nullopt;
        // Example: "fail X 3" adds a Fail fault on request X with count 3. words[2], if present,
        // must be a count or "always", and nothing may follow it.
        if (!request || words.size() > 3 || !parse_count(words, 2, count))
            return "error usage: " + cmd + " REQUEST [COUNT|always]";
        dev.add_fault(*request, cmd == "fail" ? FaultKind::Fail : FaultKind::Stall, count);
        return "ok " + cmd + " " + request_name(*request) + " " + (count < 0 ? "always" : std::to_string(count));
    }
    if (cmd == "empty-reads" || cmd == "header-mid" || cmd == "header-at-end") {
        int count = 1;
        // count < 0 rejects "always" here, since these counts are stored as uint32_t fields.
        if (words.size() > 2 || !parse_count(words, 1, count) || count < 0)
            return "error usage: " + cmd + " [COUNT]";
        StreamFaults f;
        (cmd == "empty-reads" ? f.emptyReads : cmd == "header-mid" ? f.headerMid : f.headerAtEnd) =
            static_cast<uint32_t>(count);
        dev.add_stream_faults(f);
        return "ok " + cmd + " " + std::to_string(count);
    }
    if (cmd == "header-size") {
        int count = 1;
        unsigned long w = 0, h = 0;
        const size_t x = words.size() >= 2 ? words[1].find('x') : std::string::npos;
        // Short-circuit order matters: x is npos unless words[1] exists. "header-size 500x400 2"
        // splits at the first 'x' into w 500 and h 400, each bounded by 0xFFFF to fit uint16_t,
        // with count 2.
        if (x == std::string::npos || !parse_unsigned(words[1].substr(0, x), 0xFFFF, w) ||
            !parse_unsigned(words[1].substr(x + 1), 0xFFFF, h) || words.size() > 3 || !parse_count(words, 2, count) ||
            count < 0)
            return "error usage: header-size WxH [COUNT]";
        StreamFaults f;
        f.headerSize = static_cast<uint32_t>(count);
        f.headerWidth = static_cast<uint16_t>(w);
        f.headerHeight = static_cast<uint16_t>(h);
        dev.add_stream_faults(f);
        return "ok header-size " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(count);
    }
    if (cmd == "reset-faults") {
        dev.clear_faults();
        return "ok faults cleared";
    }
    if (cmd == "stats") {
        const DeviceStats s = dev.stats();
        return "ok produced=" + std::to_string(s.stream.produced) + " delivered=" + std::to_string(s.stream.delivered) +
               " dropped=" + std::to_string(s.stream.dropped) + " empty=" + std::to_string(s.stream.emptyReads) +
               " calls=" + std::to_string(s.calls) + " failed=" + std::to_string(s.failed) +
               " stalled=" + std::to_string(s.stalled) + " timedout=" + std::to_string(s.timedOut) +
               " cancelled=" + std::to_string(s.cancelled);
    }
    // Every command starting with "finger" goes to the device's physics with all its words,
    // including the command word itself. The reply is prefixed with ok or error.
    if (cmd.rfind("finger", 0) == 0) {
        std::string reply;
        const bool ok = dev.physics_control(words, reply);
        return (ok ? "ok " : "error ") + reply;
    }
    return "error unknown command '" + cmd + "' (try help)";
}

}  // namespace lyrasim
