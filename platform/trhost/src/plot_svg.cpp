// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "plot_svg.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <tuple>

namespace trhost {
namespace {

constexpr double kWidth = 900, kHeight = 560, kLeft = 100, kRight = 20;
constexpr double kOffsetTop = 50, kOffsetHeight = 240, kSurveyTop = 340, kSurveyHeight = 160;

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::string plotSvg(const RecordSnapshot& r, const std::string& title) {
    const auto seconds = [&](uint64_t hostTaiNs) {
        return hostTaiNs >= r.firstTaiNs ? static_cast<double>(hostTaiNs - r.firstTaiNs) / 1e9 : 0.0;
    };
    double end = 1.0;
    for (const Pulse& p : r.pulses) end = std::max(end, seconds(p.hostTaiNs));
    for (const SurveySample& s : r.survey) end = std::max(end, seconds(s.hostTaiNs));
    for (const auto* marks : {&r.starts, &r.restarts, &r.missed})
        for (const Mark& m : *marks) end = std::max(end, seconds(m.hostTaiNs));
    const auto x = [&](double t) { return kLeft + (kWidth - kLeft - kRight) * t / end; };

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"560\" viewBox=\"0 0 900 560\" "
           "font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"10\" y=\"20\" font-size=\"14\">" + escape(title) + "</text>\n";
    for (const auto& [top, height, label] :
         {std::make_tuple(kOffsetTop, kOffsetHeight, "board clock offset per pulse (ns)"),
          std::make_tuple(kSurveyTop, kSurveyHeight, "self-survey complete (%)")}) {
        svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(top) + "\" width=\"" +
               number(kWidth - kLeft - kRight) + "\" height=\"" + number(height) +
               "\" fill=\"none\" stroke=\"#888\"/>\n";
        svg += "<text x=\"" + number(kLeft) + "\" y=\"" + number(top - 6) + "\">" + label + "</text>\n";
    }

    // Offsets: dots joined by a line, scaled to their own range.
    svg += "<g id=\"offsets\" fill=\"#1f5fbf\" stroke=\"none\">\n";
    if (!r.pulses.empty()) {
        int64_t lo = r.pulses.front().offsetNs, hi = lo;
        for (const Pulse& p : r.pulses) {
            lo = std::min(lo, p.offsetNs);
            hi = std::max(hi, p.offsetNs);
        }
        const double span = std::max<double>(static_cast<double>(hi - lo), 1.0);
        const auto y = [&](int64_t o) {
            return kOffsetTop + kOffsetHeight - 10 - (kOffsetHeight - 20) * static_cast<double>(o - lo) / span;
        };
        char text[64];
        for (int64_t value : {lo, hi}) {
            std::snprintf(text, sizeof text, "%+" PRId64, value);
            svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(y(value) + 4) +
                   "\" text-anchor=\"end\" fill=\"black\">" + text + "</text>\n";
        }
        std::string points;
        for (const Pulse& p : r.pulses) {
            svg += "<circle cx=\"" + number(x(seconds(p.hostTaiNs))) + "\" cy=\"" + number(y(p.offsetNs)) +
                   "\" r=\"2.5\"/>\n";
            points += number(x(seconds(p.hostTaiNs))) + "," + number(y(p.offsetNs)) + " ";
        }
        svg += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1\"/>\n";
    }
    svg += "</g>\n";

    svg += "<g id=\"survey\" fill=\"none\" stroke=\"#2a8f3a\" stroke-width=\"2\">\n";
    for (int value : {0, 50, 100}) {
        svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" +
               number(kSurveyTop + kSurveyHeight - kSurveyHeight * value / 100.0 + 4) +
               "\" text-anchor=\"end\" fill=\"black\" stroke=\"none\">" + std::to_string(value) + "</text>\n";
    }
    if (!r.survey.empty()) {
        // A step line: the progress holds until the next change.
        std::string points;
        double lastY = 0;
        for (size_t i = 0; i < r.survey.size(); ++i) {
            const double px = x(seconds(r.survey[i].hostTaiNs));
            const double py = kSurveyTop + kSurveyHeight - kSurveyHeight * r.survey[i].percent / 100.0;
            if (i > 0) points += number(px) + "," + number(lastY) + " ";
            points += number(px) + "," + number(py) + " ";
            lastY = py;
        }
        points += number(x(end)) + "," + number(lastY);
        svg += "<polyline points=\"" + points + "\"/>\n";
    }
    svg += "</g>\n";

    const auto marks = [&](const char* id, const std::vector<Mark>& list, const char* colour, const char* dash,
                           double top, double bottom) {
        svg += std::string("<g id=\"") + id + "\" stroke=\"" + colour + "\" stroke-dasharray=\"" + dash + "\">\n";
        for (const Mark& m : list) {
            const std::string px = number(x(seconds(m.hostTaiNs)));
            svg += "<line x1=\"" + px + "\" y1=\"" + number(top) + "\" x2=\"" + px + "\" y2=\"" + number(bottom) +
                   "\"><title>" + escape(m.what) + "</title></line>\n";
        }
        svg += "</g>\n";
    };
    marks("starts", r.starts, "#666", "4,3", kOffsetTop, kSurveyTop + kSurveyHeight);
    marks("restarts", r.restarts, "#d62728", "6,2", kOffsetTop, kSurveyTop + kSurveyHeight);
    marks("missed", r.missed, "#ff7f0e", "2,2", kOffsetTop, kOffsetTop + kOffsetHeight);

    svg += "<text x=\"" + number(kLeft) + "\" y=\"" + number(kHeight - 30) +
           "\">seconds since trhost began: 0 to " + number(end) +
           "; dashed lines: grey a start, red a restart, orange a missed pulse</text>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace trhost
