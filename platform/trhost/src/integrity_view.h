// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The plug-in's word on the sky, as the metadata document carries it: the
// receiver's spoofing and jamming states, its time accuracy, the verdict
// with its reason, an announced leap second; and the spans of host time in
// which the verdict was "withheld".

#include <cstdint>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

namespace trhost {

struct IntegrityView {
    bool seen = false;            // the document has the members
    int spoofingState = -1;       // -1: the receiver has not said
    int jammingState = -1;
    int jammingIndicator = -1;
    int64_t timeAccuracyNs = -1;
    std::string verdict;          // "trusted", "warning", "withheld"
    std::string reason;
    int leapSecondPending = 0;
    uint64_t leapSecondEventGpsNs = 0;
    bool withheld() const { return verdict == "withheld"; }
};

IntegrityView integrityViewOf(const cJSON* document);

// Words for the states, as the receiver defines them.
const char* spoofingWord(int state);
const char* jammingWord(int state);
// One line: "spoofing none, jamming ok (indicator 12), time accuracy 20 ns,
// trusted" and the reason or the leap second where there is one.
std::string integrityText(const IntegrityView& v);

struct HostSpan {
    uint64_t beginTaiNs;
    uint64_t endTaiNs;
};

// The spans in which time was withheld, from the verdicts of successive
// documents; the last may still be open.
class WithheldSpans {
public:
    void observe(bool withheld, uint64_t hostTaiNs);
    std::vector<HostSpan> spans(uint64_t nowTaiNs) const;  // the open one ends at now
    uint64_t totalNs(uint64_t nowTaiNs) const;

private:
    std::vector<HostSpan> closed_;
    bool open_ = false;
    uint64_t openSince_ = 0;
};

}  // namespace trhost
