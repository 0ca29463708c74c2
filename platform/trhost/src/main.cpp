// trhost: plays the host daemon for one time-reference instance. It loads a
// plug-in, hands it a configuration file's text, drives it through the
// host's order of calls and prints what the plug-in reports.

#include <cjson/cJSON.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "hostservices/host_services.h"

namespace {

volatile sig_atomic_t stopSignal = 0;

void onSignal(int signal) { stopSignal = signal; }

struct Options {
    std::string plugin;
    std::string config;
    double duration = 10.0;
    unsigned cycles = 1;
    double pause = 1.0;
    std::string metadataOut;
    std::string events;
    bool quiet = false;
};

const char kUsage[] =
    "usage: trhost --plugin PATH --config FILE.json [--duration SECONDS] [--cycles N]\n"
    "              [--pause SECONDS] [--metadata-out FILE] [--events FILE.jsonl] [--quiet]\n";

bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0.0;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return false;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "trhost: %s needs a value\n", arg.c_str());
            return false;
        }
        const char* value = argv[++i];
        double number = 0.0;
        if (arg == "--plugin") {
            options.plugin = value;
        } else if (arg == "--config") {
            options.config = value;
        } else if (arg == "--metadata-out") {
            options.metadataOut = value;
        } else if (arg == "--events") {
            options.events = value;
        } else if (arg == "--duration" && parseNumber(value, number)) {
            options.duration = number;
        } else if (arg == "--pause" && parseNumber(value, number)) {
            options.pause = number;
        } else if (arg == "--cycles" && parseNumber(value, number) && number >= 1 &&
                   number == static_cast<unsigned>(number)) {
            options.cycles = static_cast<unsigned>(number);
        } else {
            std::fprintf(stderr, "trhost: bad option or value: %s %s\n", arg.c_str(), value);
            return false;
        }
    }
    if (options.plugin.empty() || options.config.empty()) {
        std::fprintf(stderr, "trhost: --plugin and --config are required\n");
        return false;
    }
    return true;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string jsonNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// stdout lines and the --events file, shared by the main thread and the
// plug-in's threads.
class Output {
public:
    explicit Output(const Options& options) : quiet_(options.quiet) {
        if (!options.events.empty()) {
            events_.open(options.events, std::ios::out | std::ios::trunc);
            if (!events_) std::fprintf(stderr, "trhost: cannot write %s\n", options.events.c_str());
        }
    }

    void say(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }
    // Per-event lines, left out with --quiet.
    void detail(const std::string& line) {
        if (!quiet_) say(line);
    }
    // One JSON object per line: type, host time, then the given members.
    void event(const char* type, const std::string& members) {
        if (!events_.is_open()) return;
        std::string line = std::string("{\"type\":\"") + type +
                           "\",\"hostTaiNs\":" + std::to_string(hostservices::hostTimeNs());
        if (!members.empty()) line += "," + members;
        line += "}\n";
        std::lock_guard<std::mutex> lock(mutex_);
        events_ << line << std::flush;
    }

private:
    std::mutex mutex_;
    bool quiet_;
    std::ofstream events_;
};

struct Totals {
    std::atomic<uint64_t> adjusts{0};
    std::atomic<uint64_t> qualities{0};
    std::atomic<uint64_t> metadata{0};
};

void onEvent(Output& out, Totals& totals, const hostservices::Event& event) {
    if (auto* a = std::get_if<hostservices::AdjustCall>(&event)) {
        ++totals.adjusts;
        if (a->referenceTaiNs == 0 && a->ppsTimestampTaiNs == 0) {
            out.detail("adjust time: reference withdrawn");
            out.event("adjust", "\"referenceTaiNs\":0,\"ppsTimestampTaiNs\":0,\"withdrawn\":true");
            return;
        }
        const int64_t offset = static_cast<int64_t>(a->ppsTimestampTaiNs - a->referenceTaiNs);
        char line[160];
        std::snprintf(line, sizeof line,
                      "adjust time: reference %" PRIu64 " pps timestamp %" PRIu64
                      " board clock offset %+" PRId64 " ns",
                      a->referenceTaiNs, a->ppsTimestampTaiNs, offset);
        out.detail(line);
        out.event("adjust", "\"referenceTaiNs\":" + std::to_string(a->referenceTaiNs) +
                                ",\"ppsTimestampTaiNs\":" + std::to_string(a->ppsTimestampTaiNs) +
                                ",\"offsetNs\":" + std::to_string(offset) + ",\"withdrawn\":false");
    } else if (auto* q = std::get_if<hostservices::QualityReport>(&event)) {
        ++totals.qualities;
        char accuracy[160];
        std::snprintf(accuracy, sizeof accuracy, " (instance accuracy %g s, fixed %g s, %g s)",
                      q->quality.instanceAccuracy, q->quality.fixedAccuracy1,
                      q->quality.fixedAccuracy2);
        out.detail("quality: " + q->message + accuracy);
        out.event("quality", "\"message\":" + jsonString(q->message) +
                                 ",\"instanceAccuracy\":" + jsonNumber(q->quality.instanceAccuracy) +
                                 ",\"fixedAccuracy1\":" + jsonNumber(q->quality.fixedAccuracy1) +
                                 ",\"fixedAccuracy2\":" + jsonNumber(q->quality.fixedAccuracy2));
    } else if (auto* m = std::get_if<hostservices::MetadataUpdate>(&event)) {
        ++totals.metadata;
        std::string document = jsonString(m->json);
        if (cJSON* parsed = cJSON_Parse(m->json.c_str())) {
            if (char* compact = cJSON_PrintUnformatted(parsed)) {
                document = compact;
                cJSON_free(compact);
            }
            cJSON_Delete(parsed);
        }
        out.event("metadata", "\"document\":" + document);
    } else if (auto* t = std::get_if<hostservices::TimeQuery>(&event)) {
        out.event("timeQuery", "\"answeredTaiNs\":" + std::to_string(t->answeredTaiNs));
    }
}

// Reports a call's status when it is not a plain success. Returns true on
// an error code.
bool reportStatus(Output& out, const char* function, const hostservices::HostStatus& status) {
    const std::string description = status.hasDescription()
                                        ? status.text()
                                        : std::string("null");
    out.event("call", std::string("\"function\":\"") + function +
                          "\",\"code\":" + std::to_string(status.code()) +
                          ",\"description\":" +
                          (status.hasDescription() ? jsonString(description)
                                                                   : std::string("null")));
    if (status.code() == 0) return false;
    out.say(std::string(function) + (status.code() < 0 ? " failed" : " warned") + ": code " +
            std::to_string(status.code()) + ", description " + description);
    return status.code() < 0;
}

std::string valueText(const cJSON* item) {
    if (cJSON_IsString(item)) return item->valuestring;
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? "true" : "false";
    if (cJSON_IsNull(item)) return "null";
    if (cJSON_IsNumber(item)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", item->valuedouble);
        return buffer;
    }
    char* printed = cJSON_PrintUnformatted(item);
    std::string text = printed != nullptr ? printed : "?";
    cJSON_free(printed);
    return text;
}

void describeConfiguration(Output& out, const std::string& text) {
    cJSON* root = cJSON_Parse(text.c_str());
    if (root == nullptr || !cJSON_IsObject(root)) {
        out.say("configuration: not a JSON object, passed on as it is");
        cJSON_Delete(root);
        return;
    }
    std::string line = "configuration:";
    for (const char* key : {"gpsDeviceInterface", "gpsSerialPort", "gpsSelfSurveyTime",
                            "mobileMode", "recalculatePosition"}) {
        const cJSON* item = cJSON_GetObjectItem(root, key);
        line += std::string(" ") + key + "=" + (item != nullptr ? valueText(item) : "(absent)");
    }
    cJSON_Delete(root);
    out.say(line);
}

// Key values of the latest metadata, printed once a second or when
// "lastSyncId" changes.
class MetadataWatch {
public:
    MetadataWatch(Output& out, hostservices::InstanceEvents& events, std::string outFile)
        : out_(out), events_(events), outFile_(std::move(outFile)) {}

    void poll(bool force = false) {
        const size_t count = events_.metadataCount();
        if (count == 0) return;
        const auto now = std::chrono::steady_clock::now();
        const std::string document = events_.latestMetadata();
        cJSON* root = cJSON_Parse(document.c_str());
        std::string syncId = "?";
        if (root != nullptr) {
            if (const cJSON* id = cJSON_GetObjectItem(root, "lastSyncId")) syncId = valueText(id);
        }
        const bool due = force || (count != printedCount_ &&
                                   (syncId != printedSyncId_ ||
                                    now - printedAt_ >= std::chrono::seconds(1)));
        if (due) {
            if (root == nullptr) {
                out_.detail("metadata: not JSON: " + document);
            } else {
                std::string line = force ? "latest metadata:" : "metadata:";
                for (const char* key : {"lastSyncId", "status", "gps state", "satellites available",
                                        "self-survey active", "self-survey percent complete",
                                        "antenna connected", "time reference present", "utc offset",
                                        "utc offset valid", "last timestamp read",
                                        "last board timestamp read"}) {
                    if (const cJSON* item = cJSON_GetObjectItem(root, key))
                        line += std::string(" ") + key + "=" + valueText(item) + ",";
                }
                if (line.back() == ',') line.pop_back();
                out_.detail(line);
            }
            printedSyncId_ = syncId;
            printedCount_ = count;
            printedAt_ = now;
            writeDocument(document);
        }
        cJSON_Delete(root);
    }

private:
    void writeDocument(const std::string& document) {
        if (outFile_.empty() || document == written_) return;
        const std::string temporary = outFile_ + ".tmp";
        {
            std::ofstream file(temporary, std::ios::out | std::ios::trunc);
            file << document;
            if (!file) {
                out_.say("cannot write " + outFile_);
                return;
            }
        }
        if (std::rename(temporary.c_str(), outFile_.c_str()) != 0) out_.say("cannot write " + outFile_);
        written_ = document;
    }

    Output& out_;
    hostservices::InstanceEvents& events_;
    std::string outFile_;
    std::string printedSyncId_;
    size_t printedCount_ = 0;
    std::chrono::steady_clock::time_point printedAt_{};
    std::string written_;
};

// Waits up to `seconds`, watching the instance; false when a signal came.
bool watch(Output& out, hostservices::PluginLibrary& plugin, void** slot, MetadataWatch& metadata,
           double seconds, bool& running) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (stopSignal == 0) {
        const bool now = plugin.protocolIsRunning(slot);
        if (now != running) {
            running = now;
            out.say(std::string("protocol running: ") + (now ? "yes" : "no"));
            out.event("running", std::string("\"running\":") + (now ? "true" : "false"));
        }
        metadata.poll();
        if (std::chrono::steady_clock::now() >= deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) return false;
    std::ostringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    return true;
}

int runHost(const Options& options) {
    Output out(options);
    Totals totals;

    std::string configuration;
    if (!readFile(options.config, configuration)) {
        std::fprintf(stderr, "trhost: cannot read %s\n", options.config.c_str());
        return 2;
    }

    std::unique_ptr<hostservices::PluginLibrary> plugin;
    try {
        plugin = std::make_unique<hostservices::PluginLibrary>(options.plugin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trhost: %s\n", e.what());
        syslog(LOG_ERR, "trhost: %s", e.what());
        return 2;
    }

    out.say(std::string("time scale: ") + hostservices::timeScaleDescription());
    out.say("plug-in: " + options.plugin);
    const int32_t version = plugin->getAPIVersion();
    if (version != 2) {
        out.say("unsupported interface version " + std::to_string(version) + " (expected 2)");
        return 2;
    }
    out.say("interface version: 2");
    char name[256] = {};
    plugin->getName(name);
    name[sizeof name - 1] = '\0';
    out.say(std::string("name: ") + name);

    {
        hostservices::HostStatus status;
        void* data = nullptr;
        plugin->getParameterValidationData(&hostservices::hostReallocateBlock, &data, status.record());
        reportStatus(out, "kykelmtr_getParameterValidationData", status);
        if (data != nullptr) {
            out.say(std::string("parameter validation data:\n") + static_cast<const char*>(data));
            hostservices::hostReallocateBlock(data, 0);
        }
    }

    describeConfiguration(out, configuration);

    // The client-data slot; its address is the instance's handle.
    void* slot = nullptr;
    auto& events = hostservices::eventsFor(&slot);
    hostservices::setEventListener(
        [&out, &totals](void*, const hostservices::Event& event) { onEvent(out, totals, event); });
    MetadataWatch metadata(out, events, options.metadataOut);

    int exitCode = 0;
    {
        hostservices::HostStatus status;
        plugin->initialize(&slot, configuration.c_str(), status.record());
        if (reportStatus(out, "kykelmtr_initialize", status)) exitCode = 1;
        else out.say("initialized");
    }

    bool running = false;
    for (unsigned cycle = 1; exitCode == 0 && cycle <= options.cycles && stopSignal == 0; ++cycle) {
        if (cycle > 1) {
            char pause[64];
            std::snprintf(pause, sizeof pause, "pause %g s", options.pause);
            out.say(pause);
            if (!watch(out, *plugin, &slot, metadata, options.pause, running)) break;
        }
        out.say("cycle " + std::to_string(cycle) + " of " + std::to_string(options.cycles) + ": start");
        hostservices::HostStatus status;
        plugin->start(&slot, status.record());
        const bool failed = reportStatus(out, "kykelmtr_start", status);
        if (failed) {
            exitCode = 1;
        } else {
            out.say("started");
            watch(out, *plugin, &slot, metadata, options.duration, running);
        }
        if (stopSignal != 0) out.say(std::string("signal ") + strsignal(stopSignal) + ": stopping");
        plugin->stop(&slot);
        out.event("call", "\"function\":\"kykelmtr_stop\"");
        running = plugin->protocolIsRunning(&slot);
        out.say(std::string("stopped, protocol running: ") + (running ? "yes" : "no"));
    }

    plugin->finalize(&slot);
    out.event("call", "\"function\":\"kykelmtr_finalize\"");
    out.say("finalized");
    metadata.poll(true);
    hostservices::setEventListener(nullptr);

    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "summary: %" PRIu64 " adjust-time calls, %" PRIu64 " quality reports, %" PRIu64
                  " metadata updates, %zu rejected calls",
                  totals.adjusts.load(), totals.qualities.load(), totals.metadata.load(),
                  events.rejectedCalls());
    out.say(summary);
    plugin.reset();
    hostservices::forgetInstance(&slot);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    openlog("trhost", options.quiet ? LOG_PID : (LOG_PID | LOG_PERROR), LOG_DAEMON);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const int code = runHost(options);
    closelog();
    return code;
}
