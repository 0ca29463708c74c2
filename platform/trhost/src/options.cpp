// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace trhost {
namespace {

constexpr size_t kWidth = 79;
constexpr size_t kOptionColumn = 30;  // where an option's description begins
constexpr size_t kShortColumn = 6;    // the same for exit statuses and files

bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0.0;
}

bool parseLogLevel(const std::string& text, LogLevel& level) {
    if (text == "err" || text == "error") level = LogLevel::Err;
    else if (text == "warning") level = LogLevel::Warning;
    else if (text == "info") level = LogLevel::Info;
    else if (text == "debug") level = LogLevel::Debug;
    else return false;
    return true;
}

struct OptionSpec {
    const char* name;
    const char* value;  // the value's name; null for a switch
    const char* help;
    // False when the value is not acceptable.
    std::function<bool(Options&, const char*)> set;
};

bool number(const char* text, double& to) { return parseNumber(text, to); }

const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = {
        {"--plugin", "PATH", "the time-reference plug-in to load, a shared library such as libsatclk.so (required)",
         [](Options& o, const char* v) { o.plugin = v; return *v != '\0'; }},
        {"--config", "FILE.json",
         "the instance configuration: a JSON object with the instance's attributes, as the host's kelm.json holds "
         "them for one time reference; its text is passed to the plug-in unchanged, also when it is not valid JSON "
         "(required)",
         [](Options& o, const char* v) { o.config = v; return *v != '\0'; }},
        {"--duration", "SECONDS", "how long each start runs before the host stops the instance (default 10)",
         [](Options& o, const char* v) { return number(v, o.duration); }},
        {"--cycles", "N", "the number of start and stop pairs, 1 or more (default 1)",
         [](Options& o, const char* v) {
             double n = 0;
             if (!number(v, n) || n < 1 || n > 1e9 || n != static_cast<unsigned>(n)) return false;
             o.cycles = static_cast<unsigned>(n);
             return true;
         }},
        {"--pause", "SECONDS", "the wait between a stop and the next start (default 1)",
         [](Options& o, const char* v) { return number(v, o.pause); }},
        {"--state-dir", "DIR",
         "keep the plug-in's stored position in DIR/ky-vantic/position.json instead of the host's "
         "/var/lib/ky-vantic/position.json; DIR is created when missing. trhost loads the relocation stand-in "
         "libkyrelocations.so.0 itself (from the loader's path, else from its installed folder or the build tree) "
         "and checks that it answers with DIR",
         [](Options& o, const char* v) { o.stateDir = v; return *v != '\0'; }},
        {"--log-level", "LEVEL",
         "which of the plug-in's own log lines are also shown on standard error: err (or error), warning, info or "
         "debug, each with the more severe ones (default info: the configuration, the states and the "
         "configuration steps; debug adds every received UBX message). Every line goes to syslog whatever the "
         "level",
         [](Options& o, const char* v) { return parseLogLevel(v, o.logLevel); }},
        {"--status-interval", "SECONDS", "the period of the status line, more than 0 (default 5)",
         [](Options& o, const char* v) { return number(v, o.statusInterval) && o.statusInterval > 0.0; }},
        {"--watch", nullptr,
         "a full-screen view, redrawn once a second, instead of the line view: state, the quality the host was "
         "last given, receiver, survey, position, pairs and the statistics of the last offsets, fitted to the "
         "terminal's size (columns of least importance are left out on narrow terminals). When standard output "
         "is not a terminal, the line view is shown instead and a note on standard error says so",
         [](Options& o, const char*) { o.watch = true; return true; }},
        {"--metrics", "FILE.prom",
         "write the instance's figures in the Prometheus text format for node_exporter's textfile collector, "
         "replaced atomically every 5 s and at the end",
         [](Options& o, const char* v) { o.metrics = v; return *v != '\0'; }},
        {"--plot", "FILE.svg",
         "write an SVG picture of the run at the end: the board clock offset of every pair, the survey while it "
         "runs, starts, restarts, spans without time and missed pulses over the seconds of the run",
         [](Options& o, const char* v) { o.plot = v; return *v != '\0'; }},
        {"--metadata-out", "FILE", "the latest metadata document, replaced at most once a second and at the end",
         [](Options& o, const char* v) { o.metadataOut = v; return *v != '\0'; }},
        {"--events", "FILE.jsonl", "one JSON object per line for every service call and every host call",
         [](Options& o, const char* v) { o.events = v; return *v != '\0'; }},
        {"--quiet", nullptr,
         "no per-event lines (pulses, quality reports, states, status lines) and no plug-in lines on standard "
         "error; the lifecycle lines and the summary remain",
         [](Options& o, const char*) { o.quiet = true; return true; }},
        {"--help", nullptr, "show this text on standard output and exit with status 0", nullptr},
        {"--version", nullptr, "show trhost's version on standard output and exit with status 0", nullptr},
    };
    return table;
}

const char kUsage[] =
    "Usage: trhost --plugin PATH --config FILE.json [OPTION]...\n"
    "       trhost --help | --version\n";

const char kDescription[] =
    "Plays the host time-synchronisation daemon for one time-reference instance: loads the plug-in, hands it the "
    "configuration file's text and drives it through the host's order of calls (interface version, name, "
    "parameter schema, initialise, start and stop for each cycle, finalise). It provides the host's four time "
    "services and shows in plain words what the plug-in reports: one line per paired pulse with the board clock "
    "offset it implies, quality reports, states and a status line, or a full-screen view; a summary at the end "
    "and an exit status that says whether the host got time.\n"
    "\n"
    "SIGINT or SIGTERM (Ctrl-C) stops the running instance, finalises it and ends with the summary. When the "
    "instance ends by itself, trhost says why, stops and finalises it and starts no further cycle.\n";

struct Item {
    const char* term;
    const char* text;
};

const Item kExitStatus[] = {
    {"0", "every start reached RUN and the host stopped the instance (also after SIGINT or SIGTERM); --help and "
          "--version"},
    {"1", "kykelmtr_initialize or a kykelmtr_start failed"},
    {"2", "a usage error, an unreadable configuration file, an unusable --state-dir, a plug-in that cannot be "
          "loaded or lacks an entry point, an interface version other than 2"},
    {"3", "the instance ended by itself (ten restarts without reaching RUN, a fatal error): the time reference "
          "is gone"},
    {"4", "a start never reached RUN: the host never got time from it"},
};

const Item kEnvironment[] = {
    {"KYRELOC_sharedstatedir",
     "with the relocation stand-in on the loader's path (LD_LIBRARY_PATH), moves the plug-in's stored position "
     "to this directory as --state-dir does; trhost then does not warn about the host's stored position"},
};

const Item kFiles[] = {
    {"/usr/lib/<multiarch>/ky-vantic/timereferences/libsatclk.so", "the GPS time-reference plug-in (package satclk)"},
    {"/usr/lib/<multiarch>/satclk-tools/libkyrelocations.so.0",
     "the relocation stand-in that --state-dir loads; it sits apart from the system's library path so that it "
     "never stands in for the platform's relocation library in a real host"},
    {"/var/lib/ky-vantic/position.json",
     "the host's stored antenna position, which the plug-in reads and writes when neither --state-dir nor "
     "KYRELOC_sharedstatedir moves it; trhost warns when the board or the serial port looks like the "
     "simulator's and it would be used"},
};

const Item kExamples[] = {
    {"Against the simulator, with a short survey and the stored position kept beside the run (gpsboard-sim "
     "prints its device file and serial port; write them into sim.json):",
     "gpsboard-sim --mount board --freq-error 150 > sim.out &\n"
     "plugin=/usr/lib/x86_64-linux-gnu/ky-vantic/timereferences/libsatclk.so\n"
     "trhost --plugin $plugin --config sim.json --state-dir state --watch"},
    {"Two starts, the second using the stored position, with metrics and a plot:",
     "trhost --plugin $plugin --config sim.json --state-dir state --cycles 2 \\\n"
     "  --duration 30 --metrics satclk.prom --plot run.svg"},
    {"A real board for an hour, metrics for node_exporter's textfile collector as Debian's "
     "prometheus-node-exporter reads them:",
     "trhost --plugin $plugin --config board.json --duration 3600 \\\n"
     "  --metrics /var/lib/prometheus/node-exporter/satclk.prom"},
};

// `text` in lines of at most `width - indent` characters, each led by `indent` spaces.
std::string wrap(const std::string& text, size_t indent, size_t firstIndent = SIZE_MAX) {
    if (firstIndent == SIZE_MAX) firstIndent = indent;
    std::string out, line(firstIndent, ' ');
    size_t lineStart = firstIndent;  // where the words of this line begin
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (word.empty()) continue;
        if (line.size() > lineStart && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line.assign(indent, ' ');
            lineStart = indent;
        }
        if (line.size() > lineStart) line += ' ';
        line += word;
    }
    return out + line + "\n";
}

// "  TERM  description", the description at `column`, or on the lines below
// the term when the term is too long.
std::string item(const std::string& term, const char* text, size_t column) {
    std::string head = "  " + term;
    if (head.size() + 2 > column) return head + "\n" + wrap(text, column);
    return head + wrap(text, column, column).substr(head.size());
}

}  // namespace

std::string usageText() { return kUsage; }

std::string versionText() { return std::string("trhost (satclk) ") + SATCLK_VERSION + "\n"; }

std::string helpText() {
    std::string out = kUsage;
    out += "\n";
    std::string paragraph;
    for (const char* p = kDescription; *p != '\0'; ++p) {
        if (*p != '\n') {
            paragraph += *p;
            continue;
        }
        out += paragraph.empty() ? "\n" : wrap(paragraph, 0);
        paragraph.clear();
    }
    out += "\nOptions:\n";
    for (const OptionSpec& o : optionTable())
        out += item(std::string(o.name) + (o.value != nullptr ? std::string(" ") + o.value : ""), o.help,
                    kOptionColumn);
    out += "\nExit status:\n";
    for (const Item& i : kExitStatus) out += item(i.term, i.text, kShortColumn);
    out += "\nEnvironment:\n";
    for (const Item& i : kEnvironment) out += item(i.term, i.text, kOptionColumn);
    out += "\nFiles:\n";
    for (const Item& i : kFiles) out += item(i.term, i.text, kShortColumn);
    out += "\nExamples:\n";
    for (const Item& i : kExamples) {
        out += wrap(i.term, 2);
        std::string command = i.text;
        for (size_t at = 0; at < command.size();) {
            const size_t end = command.find('\n', at);
            out += "    " + command.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
            at = end == std::string::npos ? command.size() : end + 1;
        }
    }
    return out;
}

Parsed parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Parsed::Help;
        if (arg == "--version") return Parsed::Version;
        const OptionSpec* option = nullptr;
        for (const OptionSpec& o : optionTable())
            if (arg == o.name && o.set) option = &o;
        if (option == nullptr) {
            std::fprintf(stderr, "trhost: unknown option %s\n", arg.c_str());
            return Parsed::UsageError;
        }
        const char* value = "";
        if (option->value != nullptr) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "trhost: %s needs a value (%s)\n", arg.c_str(), option->value);
                return Parsed::UsageError;
            }
            value = argv[++i];
        }
        if (!option->set(options, value)) {
            std::fprintf(stderr, "trhost: bad value for %s: %s\n", arg.c_str(), value);
            return Parsed::UsageError;
        }
    }
    if (options.plugin.empty() || options.config.empty()) {
        std::fprintf(stderr, "trhost: --plugin and --config are required\n");
        return Parsed::UsageError;
    }
    return Parsed::Run;
}

}  // namespace trhost
