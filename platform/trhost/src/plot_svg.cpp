// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "plot_svg.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "text_format.h"

namespace trhost {
namespace {

constexpr double kWidth = 960, kHeight = 640, kLeft = 110, kRight = 20;
constexpr double kOffsetTop = 70, kOffsetHeight = 280, kSurveyTop = 400, kSurveyHeight = 150;
constexpr double kPlotWidth = kWidth - kLeft - kRight;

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

std::string number(double value) { return formatText("%.1f", value); }

// A step of 1, 2 or 5 times a power of ten that cuts `range` into at most
// `most` pieces.
double tickStep(double range, int most) {
    const double raw = range / most;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= raw) return m * magnitude;
    return 10.0 * magnitude;
}

std::vector<double> ticks(double lo, double hi, double step) {
    std::vector<double> out;
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step) out.push_back(t);
    return out;
}

// A tick's label without spurious decimals: 2.5, 10, -300.
std::string tickLabel(double value, double step) {
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    if (std::fabs(value) < step * 1e-6) value = 0;
    return formatText("%.*f", decimals, value);
}

struct Frame {
    double seconds;  // the time axis: 0 .. seconds
    double x(double t) const { return kLeft + kPlotWidth * std::clamp(t, 0.0, seconds) / seconds; }
};

std::string rect(double x0, double x1, double top, double height, const std::string& title) {
    return "<rect x=\"" + number(x0) + "\" y=\"" + number(top) + "\" width=\"" + number(std::max(x1 - x0, 1.0)) +
           "\" height=\"" + number(height) + "\"><title>" + escape(title) + "</title></rect>\n";
}

}  // namespace

std::string plotSvg(const RecordSnapshot& r, const std::string& title) {
    const auto seconds = [&](uint64_t hostTaiNs) {
        return hostTaiNs >= r.firstTaiNs ? static_cast<double>(hostTaiNs - r.firstTaiNs) / 1e9 : 0.0;
    };
    double end = std::max(1.0, seconds(r.snapshotTaiNs));
    for (const Pulse& p : r.pulses) end = std::max(end, seconds(p.hostTaiNs));
    const Frame f{end};

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += formatText("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f "
                      "%.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                      kWidth, kHeight, kWidth, kHeight);
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"10\" y=\"22\" font-size=\"15\">" + escape(title) + "</text>\n";

    // Spans behind everything: the host without time, restarts until the
    // protocol ran again, and each withheld pulse's second.
    svg += "<g id=\"outage-spans\" fill=\"#d62728\" fill-opacity=\"0.18\" stroke=\"none\">\n";
    for (const Span& s : r.withoutTime)
        svg += rect(f.x(seconds(s.beginTaiNs)), f.x(seconds(s.endTaiNs)), kOffsetTop, kOffsetHeight,
                    formatText("without time %.1f s", static_cast<double>(s.endTaiNs - s.beginTaiNs) / 1e9));
    svg += "</g>\n";
    svg += "<g id=\"restart-spans\" fill=\"#9467bd\" fill-opacity=\"0.22\" stroke=\"none\">\n";
    for (const Mark& m : r.restarts) {
        double until = end;
        for (const Mark& run : r.runs)
            if (run.hostTaiNs > m.hostTaiNs) {
                until = seconds(run.hostTaiNs);
                break;
            }
        svg += rect(f.x(seconds(m.hostTaiNs)), f.x(until), kOffsetTop, kSurveyTop + kSurveyHeight - kOffsetTop,
                    m.what);
    }
    svg += "</g>\n";
    svg += "<g id=\"integrity-spans\" fill=\"#8c564b\" fill-opacity=\"0.25\" stroke=\"none\">\n";
    for (const Span& s : r.withheld)
        svg += rect(f.x(seconds(s.beginTaiNs)), f.x(seconds(s.endTaiNs)), kOffsetTop, kOffsetHeight,
                    formatText("time withheld (spoofing or jamming) %.1f s",
                               static_cast<double>(s.endTaiNs - s.beginTaiNs) / 1e9));
    svg += "</g>\n";
    svg += "<g id=\"withheld-spans\" fill=\"#ff7f0e\" fill-opacity=\"0.35\" stroke=\"none\">\n";
    for (const Mark& m : r.missed)
        svg += rect(f.x(seconds(m.hostTaiNs) - 1.0), f.x(seconds(m.hostTaiNs)), kOffsetTop, kOffsetHeight,
                    "pulse withheld");
    svg += "</g>\n";

    // Frames, titles and the time grid through both panels.
    for (const auto& [top, height, label] :
         {std::make_tuple(kOffsetTop, kOffsetHeight, "board clock offset per pulse (ns)"),
          std::make_tuple(kSurveyTop, kSurveyHeight, "self-survey complete (%), while a survey runs")}) {
        svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(top) + "\" width=\"" + number(kPlotWidth) +
               "\" height=\"" + number(height) + "\" fill=\"none\" stroke=\"#888\"/>\n";
        svg += "<text x=\"" + number(kLeft) + "\" y=\"" + number(top - 8) + "\">" + label + "</text>\n";
    }
    const double timeStep = tickStep(end, 10);
    svg += "<g id=\"time-ticks\" stroke=\"#ddd\">\n";
    for (const double t : ticks(0, end, timeStep)) {
        const std::string x = number(f.x(t));
        for (const auto& [top, height] : {std::make_pair(kOffsetTop, kOffsetHeight),
                                          std::make_pair(kSurveyTop, kSurveyHeight)})
            svg += "<line x1=\"" + x + "\" y1=\"" + number(top) + "\" x2=\"" + x + "\" y2=\"" + number(top + height) +
                   "\"/>\n";
        svg += "<text x=\"" + x + "\" y=\"" + number(kSurveyTop + kSurveyHeight + 16) +
               "\" text-anchor=\"middle\" fill=\"black\" stroke=\"none\">" + tickLabel(t, timeStep) + "</text>\n";
    }
    svg += "</g>\n";
    svg += "<text x=\"" + number(kLeft + kPlotWidth / 2) + "\" y=\"" + number(kSurveyTop + kSurveyHeight + 36) +
           "\" text-anchor=\"middle\">seconds since trhost began</text>\n";

    // Offsets: ticks and grid over their own range, dots joined by a line.
    svg += "<g id=\"offset-ticks\" stroke=\"#ddd\">\n";
    double lo = 0, hi = 1;
    if (!r.pulses.empty()) {
        lo = hi = static_cast<double>(r.pulses.front().offsetNs);
        for (const Pulse& p : r.pulses) {
            lo = std::min(lo, static_cast<double>(p.offsetNs));
            hi = std::max(hi, static_cast<double>(p.offsetNs));
        }
    }
    if (hi - lo < 2) {
        lo -= 1;
        hi += 1;
    }
    const double offsetStep = tickStep(hi - lo, 6);
    lo = std::floor(lo / offsetStep) * offsetStep;
    hi = std::ceil(hi / offsetStep) * offsetStep;
    const auto y = [&](double o) { return kOffsetTop + kOffsetHeight - kOffsetHeight * (o - lo) / (hi - lo); };
    for (const double o : ticks(lo, hi, offsetStep)) {
        const std::string py = number(y(o));
        svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + py + "\" x2=\"" + number(kLeft + kPlotWidth) + "\" y2=\"" +
               py + "\"/>\n";
        svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(y(o) + 4) +
               "\" text-anchor=\"end\" fill=\"black\" stroke=\"none\">" + tickLabel(o, offsetStep) + "</text>\n";
    }
    svg += "</g>\n";
    svg += "<g id=\"offsets\" fill=\"#1f5fbf\" stroke=\"none\">\n";
    if (r.pulses.empty()) {
        svg += "<text x=\"" + number(kLeft + 10) + "\" y=\"" + number(kOffsetTop + 20) + "\">no pairs</text>\n";
    } else {
        // Dots joined by a line, broken where the host went without time
        // (a stop and start, an outage): no line pretends to know the
        // offset there.
        std::string points;
        const auto line = [&] {
            if (points.find(' ') != points.rfind(' '))
                svg += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1\"/>\n";
            points.clear();
        };
        size_t nextStart = 0;
        for (size_t i = 0; i < r.pulses.size(); ++i) {
            const Pulse& p = r.pulses[i];
            bool started = false;
            while (nextStart < r.starts.size() && r.starts[nextStart].hostTaiNs <= p.hostTaiNs) {
                started = true;
                ++nextStart;
            }
            if (i > 0 && (started || p.hostTaiNs - r.pulses[i - 1].hostTaiNs > kPairCoversNs)) line();
            const std::string px = number(f.x(seconds(p.hostTaiNs))), py = number(y(static_cast<double>(p.offsetNs)));
            svg += "<circle cx=\"" + px + "\" cy=\"" + py + "\" r=\"2.5\"/>\n";
            points += px + "," + py + " ";
        }
        line();
    }
    svg += "</g>\n";

    // The survey: one step line per survey, drawn only while it runs.
    svg += "<g id=\"survey-ticks\" stroke=\"#ddd\">\n";
    for (int value : {0, 25, 50, 75, 100}) {
        const double level = kSurveyTop + kSurveyHeight - kSurveyHeight * value / 100.0;
        const std::string py = number(level);
        svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + py + "\" x2=\"" + number(kLeft + kPlotWidth) + "\" y2=\"" +
               py + "\"/>\n";
        svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(level + 4) +
               "\" text-anchor=\"end\" fill=\"black\" stroke=\"none\">" + std::to_string(value) + "</text>\n";
    }
    svg += "</g>\n";
    svg += "<g id=\"survey\" fill=\"none\" stroke=\"#2a8f3a\" stroke-width=\"2\">\n";
    const auto surveyY = [](int percent) { return kSurveyTop + kSurveyHeight - kSurveyHeight * percent / 100.0; };
    bool anySurvey = false;
    for (size_t i = 0; i < r.survey.size();) {
        if (!r.survey[i].active) {
            ++i;
            continue;
        }
        // A step line: the progress holds until the next change; the survey
        // ends at the first sample that says it no longer runs.
        std::string points;
        double lastY = surveyY(r.survey[i].percent);
        for (; i < r.survey.size() && r.survey[i].active; ++i) {
            const double px = f.x(seconds(r.survey[i].hostTaiNs)), py = surveyY(r.survey[i].percent);
            if (!points.empty()) points += number(px) + "," + number(lastY) + " ";
            points += number(px) + "," + number(py) + " ";
            lastY = py;
        }
        const double until = i < r.survey.size() ? seconds(r.survey[i].hostTaiNs) : end;
        points += number(f.x(until)) + "," + number(lastY);
        // A survey that ended by completing rises to its final figure.
        if (i < r.survey.size() && surveyY(r.survey[i].percent) < lastY)
            points += " " + number(f.x(until)) + "," + number(surveyY(r.survey[i].percent));
        svg += "<polyline points=\"" + points + "\"/>\n";
        anySurvey = true;
    }
    if (!anySurvey)
        svg += "<text x=\"" + number(kLeft + 10) + "\" y=\"" + number(kSurveyTop + 20) +
               "\" fill=\"black\" stroke=\"none\">no survey ran (a stored position, or mobile mode)</text>\n";
    svg += "</g>\n";

    // Marks: starts, restarts and withheld pulses as lines over the spans.
    const auto marks = [&](const char* id, const std::vector<Mark>& list, const char* colour, const char* dash,
                           double top, double bottom) {
        svg += std::string("<g id=\"") + id + "\" stroke=\"" + colour + "\" stroke-dasharray=\"" + dash + "\">\n";
        for (const Mark& m : list) {
            const std::string px = number(f.x(seconds(m.hostTaiNs)));
            svg += "<line x1=\"" + px + "\" y1=\"" + number(top) + "\" x2=\"" + px + "\" y2=\"" + number(bottom) +
                   "\"><title>" + escape(m.what) + "</title></line>\n";
        }
        svg += "</g>\n";
    };
    marks("starts", r.starts, "#444", "4,3", kOffsetTop, kSurveyTop + kSurveyHeight);
    marks("restarts", r.restarts, "#7b3fa8", "6,2", kOffsetTop, kSurveyTop + kSurveyHeight);
    marks("missed", r.missed, "#d46a00", "2,2", kOffsetTop, kOffsetTop + kOffsetHeight);

    // Legend.
    const double ly = kHeight - 22;
    double lx = kLeft;
    const auto legend = [&](const std::string& swatch, const char* text) {
        svg += swatch + "<text x=\"" + number(lx + 20) + "\" y=\"" + number(ly + 4) + "\">" + text + "</text>\n";
        lx += 20 + 7.0 * std::string(text).size() + 24;
    };
    svg += "<g id=\"legend\">\n";
    legend("<line x1=\"" + number(lx) + "\" y1=\"" + number(ly) + "\" x2=\"" + number(lx + 14) + "\" y2=\"" +
               number(ly) + "\" stroke=\"#444\" stroke-dasharray=\"4,3\"/>",
           "start");
    legend("<rect x=\"" + number(lx) + "\" y=\"" + number(ly - 6) +
               "\" width=\"14\" height=\"12\" fill=\"#d62728\" fill-opacity=\"0.18\"/>",
           "host without time");
    legend("<rect x=\"" + number(lx) + "\" y=\"" + number(ly - 6) +
               "\" width=\"14\" height=\"12\" fill=\"#9467bd\" fill-opacity=\"0.22\"/>",
           "restart until RUN");
    legend("<rect x=\"" + number(lx) + "\" y=\"" + number(ly - 6) +
               "\" width=\"14\" height=\"12\" fill=\"#ff7f0e\" fill-opacity=\"0.35\"/>",
           "withheld pulse");
    if (!r.withheld.empty())
        legend("<rect x=\"" + number(lx) + "\" y=\"" + number(ly - 6) +
                   "\" width=\"14\" height=\"12\" fill=\"#8c564b\" fill-opacity=\"0.25\"/>",
               "withheld: spoofing or jamming");
    svg += "</g>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace trhost
