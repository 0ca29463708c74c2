// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "host_run.h"

#include <signal.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "atomic_file.h"
#include "config_check.h"
#include "console.h"
#include "console_lines.h"
#include "event_file.h"
#include "hostservices/host_services.h"
#include "json_text.h"
#include "log_tap.h"
#include "metrics_file.h"
#include "plot_svg.h"
#include "run_record.h"
#include "state_dir.h"
#include "watch_screen.h"

namespace trhost {
namespace {

using Clock = std::chrono::steady_clock;

// Set by the signal thread, read by the main loop.
std::atomic<int> stopSignal{0};

constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kScreenPeriod = std::chrono::seconds(1);
constexpr auto kMetricsPeriod = std::chrono::seconds(5);
constexpr auto kMetadataFilePeriod = std::chrono::seconds(1);

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Something to do every `period`, checked on each tick of the main loop.
class Every {
public:
    explicit Every(Clock::duration period) : period_(period), next_(Clock::now() + period) {}
    bool due() {
        const auto now = Clock::now();
        if (now < next_) return false;
        next_ = now + period_;
        return true;
    }

private:
    Clock::duration period_;
    Clock::time_point next_;
};

// Everything the main loop and the listeners share.
struct Run {
    const Options& options;
    Console console;
    EventFile events;
    RunRecord record;
    std::string title;
    std::string cycleText;
    std::string lastMetadataWritten;
    Every status;
    Every screen{kScreenPeriod};
    Every metrics{kMetricsPeriod};
    Every metadataFile{kMetadataFilePeriod};
    std::atomic<uint64_t> adjusts{0}, qualities{0}, metadata{0};

    explicit Run(const Options& o)
        : options(o), console(o.quiet, o.watch), events(o.events), status(seconds(o.statusInterval)) {}
};

void onServiceEvent(Run& run, const hostservices::Event& event) {
    if (auto* a = std::get_if<hostservices::AdjustCall>(&event)) {
        ++run.adjusts;
        if (a->referenceTaiNs == 0 && a->ppsTimestampTaiNs == 0) {
            run.console.detail("adjust time: reference withdrawn");
            run.events.write("adjust", "\"referenceTaiNs\":0,\"ppsTimestampTaiNs\":0,\"withdrawn\":true");
            return;
        }
        const RecordSnapshot before = run.record.snapshot(1);
        const Pulse pulse = run.record.addPulse(a->referenceTaiNs, a->ppsTimestampTaiNs, a->hostTaiNs);
        run.console.detail(pulseLine(before.pulseCount + 1, pulse, before.pulses.empty() ? nullptr : &before.pulses[0],
                                     before.receiver));
        run.events.write("adjust", "\"referenceTaiNs\":" + std::to_string(a->referenceTaiNs) +
                                       ",\"ppsTimestampTaiNs\":" + std::to_string(a->ppsTimestampTaiNs) +
                                       ",\"offsetNs\":" + std::to_string(pulse.offsetNs) + ",\"withdrawn\":false");
    } else if (auto* q = std::get_if<hostservices::QualityReport>(&event)) {
        ++run.qualities;
        char accuracy[160];
        std::snprintf(accuracy, sizeof accuracy, " (instance accuracy %g s, fixed %g s, %g s)",
                      q->quality.instanceAccuracy, q->quality.fixedAccuracy1, q->quality.fixedAccuracy2);
        run.record.addQuality(q->message, q->quality.instanceAccuracy, q->hostTaiNs);
        run.console.detail("quality: " + q->message + accuracy);
        run.events.write("quality", "\"message\":" + jsonString(q->message) +
                                        ",\"instanceAccuracy\":" + jsonNumber(q->quality.instanceAccuracy) +
                                        ",\"fixedAccuracy1\":" + jsonNumber(q->quality.fixedAccuracy1) +
                                        ",\"fixedAccuracy2\":" + jsonNumber(q->quality.fixedAccuracy2));
    } else if (auto* m = std::get_if<hostservices::MetadataUpdate>(&event)) {
        ++run.metadata;
        run.record.addMetadata(m->json, m->hostTaiNs);
        if (!run.options.events.empty()) {
            std::string document = jsonString(m->json);
            if (cJSON* parsed = cJSON_Parse(m->json.c_str())) {
                if (char* compact = cJSON_PrintUnformatted(parsed)) {
                    document = compact;
                    cJSON_free(compact);
                }
                cJSON_Delete(parsed);
            }
            run.events.write("metadata", "\"document\":" + document);
        }
    } else if (auto* t = std::get_if<hostservices::TimeQuery>(&event)) {
        run.events.write("timeQuery", "\"answeredTaiNs\":" + std::to_string(t->answeredTaiNs));
    }
}

// Reports a call's status when it is not a plain success. True on an error.
bool reportStatus(Run& run, const char* function, const hostservices::HostStatus& status) {
    const std::string description = status.hasDescription() ? status.text() : std::string("null");
    run.events.write("call", std::string("\"function\":\"") + function + "\",\"code\":" +
                                 std::to_string(status.code()) + ",\"description\":" +
                                 (status.hasDescription() ? jsonString(description) : std::string("null")));
    if (status.code() == 0) return false;
    run.console.say(std::string(function) + (status.code() < 0 ? " failed" : " warned") + ": code " +
                    std::to_string(status.code()) + ", description " + description);
    return status.code() < 0;
}

void writeOutput(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    const std::string error = replaceFileAtomically(path, text);
    if (!error.empty()) std::fprintf(stderr, "trhost: %s\n", error.c_str());
}

void writeMetadataFile(Run& run, hostservices::InstanceEvents& events) {
    if (run.options.metadataOut.empty()) return;
    const std::string document = events.latestMetadata();
    if (document.empty() || document == run.lastMetadataWritten) return;
    writeOutput(run.options.metadataOut, document);
    run.lastMetadataWritten = document;
}

// The periodic duties of the main loop.
void tick(Run& run, hostservices::InstanceEvents& events) {
    if (run.metadataFile.due()) writeMetadataFile(run, events);
    if (run.status.due()) run.console.detail(statusLine(run.record.snapshot(1)));
    if (run.options.watch && run.screen.due()) {
        const uint64_t now = hostservices::hostTimeNs();
        run.console.frame(watchFrame(run.record.snapshot(kWatchPulses, now), run.title, run.cycleText, now,
                                     terminalSize()));
    }
    if (!run.options.metrics.empty() && run.metrics.due())
        writeOutput(run.options.metrics, metricsText(run.record.snapshot(1)));
}

enum class WaitEnd { Elapsed, Signal, EndedByItself };

// Waits up to `duration`, watching the instance.
WaitEnd watch(Run& run, hostservices::PluginLibrary& plugin, void** slot, hostservices::InstanceEvents& events,
              double duration, bool& running) {
    const auto deadline = Clock::now() + seconds(duration);
    while (stopSignal == 0) {
        const bool now = plugin.protocolIsRunning(slot);
        if (now != running) {
            running = now;
            run.record.setRunning(now);
            run.console.say(std::string("protocol running: ") + (now ? "yes" : "no"));
            run.events.write("running", std::string("\"running\":") + (now ? "true" : "false"));
        }
        tick(run, events);
        if (run.record.endedByItself()) return WaitEnd::EndedByItself;
        if (Clock::now() >= deadline) return WaitEnd::Elapsed;
        std::this_thread::sleep_for(kTick);
    }
    return WaitEnd::Signal;
}

void warnAboutState(const ConfigurationView& config) {
    std::string why;
    if (!looksLikeSimulator(config.device, config.serialPort, why)) return;
    std::string warning = "trhost: warning: " + why +
                          ", as the simulator's are, but no --state-dir was given: the plug-in keeps its "
                          "stored position in the host's real state directory (normally "
                          "/var/lib/ky-vantic/position.json)";
    if (config.recalculatePosition) warning += ", and recalculatePosition true deletes it at every start";
    warning += "; give --state-dir DIR to keep it apart";
    std::fprintf(stderr, "%s\n", warning.c_str());
    syslog(LOG_WARNING, "%s", warning.c_str());
}

int exitStatus(int callStatus, const RecordSnapshot& r) {
    if (callStatus != kExitOk) return callStatus;
    if (r.endedByItself) return kExitEndedByItself;
    if (r.cycles > r.cyclesReachedRun) return kExitNeverReachedRun;
    return kExitOk;
}

}  // namespace

void requestStop(int signal) { stopSignal = signal; }

int runHost(const Options& options) {
    std::string configuration, error;
    if (!readConfigurationFile(options.config, configuration, error)) {
        std::fprintf(stderr, "trhost: cannot read %s: %s\n", options.config.c_str(), error.c_str());
        return kExitStartup;
    }
    std::string positionFile;
    if (!options.stateDir.empty()) {
        error = keepStateUnder(options.stateDir, positionFile);
        if (!error.empty()) {
            std::fprintf(stderr, "trhost: --state-dir: %s\n", error.c_str());
            return kExitStartup;
        }
    }
    const ConfigurationView config = describeConfiguration(configuration);
    if (options.stateDir.empty() && !stateRelocatedByEnvironment()) warnAboutState(config);

    std::unique_ptr<hostservices::PluginLibrary> plugin;
    try {
        plugin = std::make_unique<hostservices::PluginLibrary>(options.plugin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trhost: %s\n", e.what());
        syslog(LOG_ERR, "trhost: %s", e.what());
        return kExitStartup;
    }

    Run run(options);
    if (run.events.failed()) std::fprintf(stderr, "trhost: cannot write %s\n", options.events.c_str());
    run.title = options.plugin + " with " + options.config;
    run.console.say(std::string("time scale: ") + hostservices::timeScaleDescription());
    run.console.say("plug-in: " + options.plugin);
    if (!positionFile.empty()) run.console.say("state directory: " + options.stateDir + " (stored position " +
                                               positionFile + ")");
    const int32_t version = plugin->getAPIVersion();
    if (version != 2) {
        run.console.say("unsupported interface version " + std::to_string(version) + " (expected 2)");
        return kExitStartup;
    }
    run.console.say("interface version: 2");
    char name[256] = {};
    plugin->getName(name);
    name[sizeof name - 1] = '\0';
    run.console.say(std::string("name: ") + name);
    {
        hostservices::HostStatus status;
        void* data = nullptr;
        plugin->getParameterValidationData(&hostservices::hostReallocateBlock, &data, status.record());
        reportStatus(run, "kykelmtr_getParameterValidationData", status);
        if (data != nullptr) {
            run.console.say(std::string("parameter validation data:\n") + static_cast<const char*>(data));
            hostservices::hostReallocateBlock(data, 0);
        }
    }
    run.console.say(config.summary);
    for (const std::string& problem : config.problems) {
        run.console.say(problem);
        std::fprintf(stderr, "trhost: %s\n", problem.c_str());
    }

    // The client-data slot; its address is the instance's handle.
    void* slot = nullptr;
    auto& events = hostservices::eventsFor(&slot);
    hostservices::setEventListener([&run](void*, const hostservices::Event& event) { onServiceEvent(run, event); });
    setLogListener([&run](const LogLine& line) {
        const std::string state = run.record.addLogLine(line.priority, line.text, hostservices::hostTimeNs());
        if (!state.empty()) run.console.detail("state: " + state);
    });

    int callStatus = kExitOk;
    {
        hostservices::HostStatus status;
        plugin->initialize(&slot, configuration.c_str(), status.record());
        if (reportStatus(run, "kykelmtr_initialize", status)) callStatus = kExitCallFailed;
        else run.console.say("initialized");
    }

    bool running = false;
    WaitEnd end = WaitEnd::Elapsed;
    for (unsigned cycle = 1; callStatus == kExitOk && cycle <= options.cycles && end == WaitEnd::Elapsed; ++cycle) {
        if (cycle > 1) {
            char pause[64];
            std::snprintf(pause, sizeof pause, "pause %g s", options.pause);
            run.console.say(pause);
            if (watch(run, *plugin, &slot, events, options.pause, running) != WaitEnd::Elapsed) break;
        }
        run.cycleText = "start " + std::to_string(cycle) + " of " + std::to_string(options.cycles);
        run.console.say("cycle " + std::to_string(cycle) + " of " + std::to_string(options.cycles) + ": start");
        run.record.cycleStarted();
        hostservices::HostStatus status;
        plugin->start(&slot, status.record());
        if (reportStatus(run, "kykelmtr_start", status)) {
            callStatus = kExitCallFailed;
        } else {
            run.console.say("started");
            end = watch(run, *plugin, &slot, events, options.duration, running);
        }
        if (end == WaitEnd::EndedByItself) {
            const RecordSnapshot r = run.record.snapshot(0);
            run.console.say("instance ended by itself: " + r.endReason + "; the time reference is gone");
        }
        if (stopSignal != 0) run.console.say(std::string("signal ") + strsignal(stopSignal) + ": stopping");
        run.record.stopRequested();
        plugin->stop(&slot);
        run.events.write("call", "\"function\":\"kykelmtr_stop\"");
        running = plugin->protocolIsRunning(&slot);
        run.record.setRunning(running);
        run.console.say(std::string("stopped, protocol running: ") + (running ? "yes" : "no"));
    }

    plugin->finalize(&slot);
    run.events.write("call", "\"function\":\"kykelmtr_finalize\"");
    hostservices::setEventListener(nullptr);
    setLogListener(nullptr);
    run.console.leaveScreen();
    run.console.say("finalized");

    const RecordSnapshot record = run.record.snapshot();
    writeMetadataFile(run, events);
    if (!options.metrics.empty()) writeOutput(options.metrics, metricsText(record));
    if (!options.plot.empty()) writeOutput(options.plot, plotSvg(record, "trhost: " + run.title));
    run.console.say(statusLine(record));
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "summary: %" PRIu64 " adjust-time calls, %" PRIu64 " quality reports, %" PRIu64
                  " metadata updates, %zu rejected calls",
                  run.adjusts.load(), run.qualities.load(), run.metadata.load(), events.rejectedCalls());
    run.console.say(summary);
    for (const std::string& line : summaryLines(record)) run.console.say(line);
    const int code = exitStatus(callStatus, record);
    run.console.say("exit status " + std::to_string(code));
    plugin.reset();
    hostservices::forgetInstance(&slot);
    return code;
}

}  // namespace trhost
