/*
 * Turns lyrasim's argument list into a CommandLine. A leading "ctl", optionally preceded by
 * "--link-dir DIR", selects control mode, and the rest of the arguments become one command line.
 * Otherwise scanner flags are gathered into one default LinkOptions while --link specs are only
 * collected. After the loop, the links are built either as --links copies of the defaults or as
 * one link per spec, each starting from the defaults. The per-link flags and the link specs both
 * go through apply_link_option, so they accept the same keys and value ranges.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../device/parse_unsigned.h"
#include "../device/request_names.h"

namespace lyrasim {

namespace {

// One per-link option "key=value" (or the flag "unconfigured") applied to `o`.
bool apply_link_option(const std::string& key, const std::string& value, bool hasValue, LinkOptions& o,
                       std::string& error) {
    // Each numeric key is parsed against its own upper bound into v. A key given without "="
    // reaches number() with hasValue false and is reported as a bad value.
    unsigned long v = 0;
    auto number = [&](unsigned long max) {
        if (!hasValue || !parse_unsigned(value, max, v)) {
            error = "bad value for " + key + ": '" + value + "'";
            return false;
        }
        return true;
    };
    // The bound is what narrows each value to its field, so the casts below never truncate. For
    // example, "serial=1000000" is rejected because it exceeds 999999.
    if (key == "product") {
        if (!number(0xFFFF)) return false;
        o.productId = static_cast<uint16_t>(v);
    } else if (key == "sensor-type") {
        if (!number(0xFF)) return false;
        o.sensorType = static_cast<uint8_t>(v);
    } else if (key == "storage") {
        if (!number(0xFFFFFFFFul)) return false;
        o.storageBytes = static_cast<uint32_t>(v);
    } else if (key == "hardware-level") {
        if (!number(0xFFFF)) return false;
        o.hardwareLevel = static_cast<uint16_t>(v);
    } else if (key == "serial") {
        if (!number(999999)) return false;
        o.serial = static_cast<uint32_t>(v);
    } else if (key == "pipe-table") {
        // Only the exact strings "32" and "64" are accepted, and any other text is rejected.
        if (hasValue && value == "32")
            o.pipeTable = PipeTableLayout::Kernel32;
        else if (hasValue && value == "64")
            o.pipeTable = PipeTableLayout::Kernel64;
        else {
            error = "pipe-table must be 32 or 64";
            return false;
        }
    } else if (key == "unconfigured" && !hasValue) {
        o.startUnconfigured = true;
    } else {
        error = "unknown link option '" + key + "'";
        return false;
    }
    return true;
}

// Applies comma-separated items to o in order, so a key given twice keeps its last value. On the
// first bad item it returns false, leaving o with the earlier items already applied.
bool parse_link_spec(const std::string& spec, LinkOptions& o, std::string& error) {
    size_t start = 0;
    // The "<=" lets the loop reach the empty item after a trailing comma. Empty items such as
    // those in "a,,b" are skipped.
    while (start <= spec.size()) {
        const size_t comma = spec.find(',', start);
        const std::string item = spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            const bool hasValue = eq != std::string::npos;
            // An item without "=" passes substr(0, npos), the whole item, as the key. For example,
            // "unconfigured" becomes key "unconfigured" with hasValue false.
            if (!apply_link_option(item.substr(0, eq), hasValue ? item.substr(eq + 1) : "", hasValue, o, error))
                return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// A scenario file is small text; anything larger is not one.
bool read_scenario_file(const std::string& path, std::string& text, std::string& error) {
    // The file is opened in binary mode, so its bytes reach the scenario text unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the finger scenario " + path;
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    // The size is checked only after the whole file has been read. The limit is 1u << 20 bytes,
    // which is 1048576.
    if (text.size() > 1u << 20) {
        error = "the finger scenario " + path + " is larger than 1 MiB";
        return false;
    }
    return true;
}

}  // namespace

bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
    // The result is built in a local and copied to out only on success, so out keeps its old
    // contents when false is returned.
    CommandLine cl;
    // "[--link-dir DIR] ctl COMMAND...": everything after "ctl" is the command.
    const size_t first = args.size() >= 2 && args[0] == "--link-dir" ? 2 : 0;
    if (args.size() > first && args[first] == "ctl") {
        cl.mode = CommandLine::Mode::Control;
        if (first == 2) cl.linkDirectory = args[1];
        // The remaining arguments are joined with single spaces. For example, "--link-dir /d ctl
        // fail 0xE4 2" gives linkDirectory "/d" and controlLine "fail 0xE4 2".
        for (size_t i = first + 1; i < args.size(); ++i) cl.controlLine += (i > first + 1 ? " " : "") + args[i];
        if (cl.controlLine.empty()) {
            error = "ctl needs a command (try: lyrasim ctl help)";
            return false;
        }
        out = cl;
        return true;
    }
    LinkOptions defaults;
    unsigned long linkCount = 1;
    std::vector<std::string> linkSpecs;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the following argument by advancing the loop index, so an option's value is
        // never parsed as an option itself. When the option is last, it reports that a value is
        // missing.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        std::string v;
        // Help and version only set the mode and parsing continues, so a later bad option still
        // makes the whole command line fail.
        if (a == "-h" || a == "--help") {
            cl.mode = CommandLine::Mode::Help;
        } else if (a == "--version") {
            cl.mode = CommandLine::Mode::Version;
        } else if (a == "--demo") {
            defaults.demo = true;
        } else if (a == "--pattern") {
            defaults.testPattern = true;
        } else if (a == "--person") {
            unsigned long person = 0;
            if (!value(v) || !parse_unsigned(v, 0xFFFFFFFFul, person)) {
                error = "--person needs a number";
                return false;
            }
            defaults.person = person;
        } else if (a == "--factory-data") {
            if (!value(v) || (v != "present" && v != "absent" && v != "invalid")) {
                error = "--factory-data is present, absent or invalid";
                return false;
            }
            defaults.factoryData = v == "absent" ? FactoryData::Absent : v == "invalid" ? FactoryData::Invalid : FactoryData::Present;
        } else if (a == "--finger-scenario") {
            // The scenario file is read while parsing, so an unreadable or oversized file fails
            // the command line. The reader's own message is kept in error.
            if (!value(v) || !read_scenario_file(v, defaults.fingerScenario, error)) return false;
        } else if (a == "--quiet") {
            cl.quiet = true;
        } else if (a == "--unconfigured") {
            defaults.startUnconfigured = true;
        } else if (a == "--links") {
            // parse_unsigned bounds the count by kMaxLinks, and the explicit check rejects 0.
            if (!value(v) || !parse_unsigned(v, kMaxLinks, linkCount) || linkCount == 0) {
                error = "--links needs a number from 1 to " + std::to_string(kMaxLinks);
                return false;
            }
        } else if (a == "--link") {
            if (!value(v)) return false;
            linkSpecs.push_back(v);
        } else if (a == "--link-dir") {
            if (!value(v)) return false;
            cl.linkDirectory = v;
        } else if (a == "--product" || a == "--sensor-type" || a == "--storage" || a == "--hardware-level" ||
                   a == "--serial" || a == "--pipe-table") {
            // Stripping the leading "--" turns the flag into the link-spec key. For example,
            // "--pipe-table 32" becomes key "pipe-table" with value "32". The values go into
            // defaults, which every link starts from.
            if (!value(v) || !apply_link_option(a.substr(2), v, true, defaults, error)) return false;
        } else {
            error = "unknown option '" + a + "' (try --help)";
            return false;
        }
    }
    // The number of specs is checked after the loop, because each --link adds one spec while
    // parsing.
    if (linkSpecs.size() > kMaxLinks) {
        error = "at most " + std::to_string(kMaxLinks) + " links";
        return false;
    }
    if (linkSpecs.empty()) {
        // Without any --link, the links are linkCount copies of the defaults. With --link, --links
        // is ignored.
        cl.links.assign(linkCount, defaults);
    } else {
        for (const std::string& spec : linkSpecs) {
            // Specs are applied only after every flag has been read, so each link starts from the
            // complete defaults. A --product given after a --link therefore still applies to that
            // link.
            LinkOptions o = defaults;
            if (!parse_link_spec(spec, o, error)) return false;
            cl.links.push_back(o);
        }
    }
    out = cl;
    return true;
}

// The request names from request_name_list() are spliced between the two raw string parts.
std::string help_text() {
    return R"(Usage: lyrasim [OPTION]...
       lyrasim [--link-dir DIR] ctl COMMAND...

lyrasim is the simulated Lyra fingerprint scanner. It serves one or more scanner links - the Unix
sockets CvLyra-0, CvLyra-1, ... in the link directory - each a whole scanner with its USB descriptors,
vendor requests, storage, firmware store, sensor registers and image stream, until it receives SIGTERM
or SIGINT. It then removes its sockets. Started without options it serves one link, CvLyra-0, as a
scanner with product id 0x1008.

Scanner options (for every link, unless --link gives links their own):
  --links N             serve N links, CvLyra-0 to CvLyra-(N-1) (1 to 8; default 1)
  --product ID          product id: 0x1004, 0x1008 (default) or 0x100A
  --sensor-type T       sensor type in the hardware information (default 1 for 0x1004, 2 for 0x1008,
                        3 for 0x100A; type 2 has a settable black level)
  --storage BYTES       storage size (default 32768; 4096 to 16777216). The first 10240 bytes are the
                        system area with the factory data, the rest is the user area
  --hardware-level L    hardware level in the hardware information (default by product)
  --serial N            serial number of link 0 (0 to 999999; link N gets N more; default 210001)
  --pipe-table 32|64    layout of the driver's pipe table: a 32-bit kernel (count at offset 12,
                        20-byte records) or a 64-bit kernel (count at 16, 24-byte records; default)
  --unconfigured        start unconfigured: the library must send SET_CONFIGURATION
  --link SPEC           add one link with its own options (repeat for more links; replaces --links).
                        SPEC is a comma-separated list of product=ID, sensor-type=T, storage=BYTES,
                        hardware-level=L, serial=N, pipe-table=32|64 and unconfigured; options not
                        given take the values of the scanner options above.
                        Example: --link product=0x1004,pipe-table=32 --link product=0x100A

Image options:
  --demo                fingers are placed and rolled on the platen on their own
  --pattern             stream the built-in test pattern (moving stripes) instead of fingerprints
  --person N            whose synthetic fingers lie on the platen (default 1; each number is a
                        different person with ten different fingers)
  --factory-data present|absent|invalid
                        the calibration grid and shading table in the system area: the ones that
                        match the optics (default), none, or headers the library rejects
  --finger-scenario FILE
                        timed finger commands, one a line: "SECONDS finger COMMAND", seconds on the
                        frame clock from the start of the stream, e.g. "1.5 finger roll 3 ltr 1.0"

Program options:
  --link-dir DIR        the link directory (default: $CVLYRA_LINK_DIR, else $XDG_RUNTIME_DIR/cvlyra,
                        else /tmp/cvlyra-UID; created with mode 0700, it must be yours)
  --quiet               print nothing but errors
  -h, --help            show this text
  --version             show the version

Control (lyrasim ctl COMMAND, or one line on the control socket lyrasim.ctl in the link directory;
every command answers one line, "ok ..." or "error ..."; COMMAND applies to link 0 unless it is
prefixed with "link N"):
  ping                          check that the simulator answers (with its process id)
  list                          every link with its product, sensor type, storage, pipe-table layout,
                                plugged state and stream state
  unplug N / plug N             pull link N out (calls in progress fail, the socket disappears) and plug
                                it back (a fresh open is needed, as with a real scanner)
  fail REQUEST [COUNT|always]   the next COUNT (default 1) calls of REQUEST fail (the device refuses them)
  stall REQUEST [COUNT|always]  the next COUNT calls of REQUEST never complete: the caller's time-out ends them
  empty-reads N                 the next N bulk reads return no bytes
  header-mid [COUNT]            the next COUNT frames arrive with their header in the middle of a transfer
  header-at-end [COUNT]         the next COUNT frames arrive with their header packet at the end
  header-size WxH [COUNT]       the next COUNT frame headers announce W x H instead of the real size
  reset-faults                  clear every injected fault of the link
  stats                         frames produced, delivered and dropped; calls, failed, stalled, timed out,
                                cancelled
  finger ...                    passed to the fingerprint model: finger place N (0-9, left thumb to
                                right little finger), finger roll N [ltr|rtl] [speed], finger slip
                                [pixels], finger lift, finger target (calibration dot grid), finger
                                demo on|off, finger status
  help                          the list of commands

REQUEST is a vendor request or a driver control code, by number (0xB4, 0x222004) or name:
)" + request_name_list() +
           R"(
Examples:
  lyrasim --links 2 --link-dir /tmp/scanners
  lyrasim ctl fail 0xE4 2           # the next two storage requests fail
  lyrasim ctl link 1 stall image-window
  lyrasim ctl unplug 0
)";
}

}  // namespace lyrasim
