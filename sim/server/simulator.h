// The simulator process's core: its links (a scanner device and its link server each), the control
// socket and the control commands. Used by the lyrasim program and, in-process, by tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../device/link_options.h"
#include "../device/scanner_device.h"
#include "control_server.h"
#include "link_server.h"

namespace lyrasim {

struct SimulatorConfig {
    std::string linkDirectory;          // must exist and be ours
    std::vector<LinkOptions> links;     // link N is served as "CvLyra-N"
};

inline constexpr const char* kLinkNamePrefix = "CvLyra-";

class Simulator {
public:
    explicit Simulator(SimulatorConfig config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Builds every device, serves every link, then opens the control socket (so a control client that
    // gets an answer knows every link is served).
    bool start(std::string& error);
    // Closes the control socket and every link socket; joins every thread.
    void stop();

    // One control command line; returns the reply line ("ok ..." or "error ..."). Thread-safe.
    std::string execute(const std::string& line);

    size_t link_count() const { return links_.size(); }
    ScannerDevice& device(size_t index) { return *links_[index].device; }

private:
    struct Link {
        std::string name;
        LinkOptions options;
        std::unique_ptr<ScannerDevice> device;
        std::unique_ptr<LinkServer> server;
    };

    std::string run_command(const std::vector<std::string>& words);
    std::string list_links() const;
    std::string set_plugged(size_t index, bool plugged);

    SimulatorConfig config_;
    std::mutex mu_;  // one command at a time; guards the links' plugged state and servers
    std::vector<Link> links_;
    std::unique_ptr<ControlServer> control_;
};

}  // namespace lyrasim
