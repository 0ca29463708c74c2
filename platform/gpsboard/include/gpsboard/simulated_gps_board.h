// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The whole simulated timing board for tests and the gpsboard-sim command:
// one timeline shared by the FUSE board device and the UBX receiver on its
// pty, started and stopped together, with every fault switch and the ground
// truth reachable from here.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpsboard/sim_board.h"
#include "gpsboard/sim_receiver.h"
#include "gpsboard/sim_timeline.h"

namespace gpsboard {

struct SimulatedGpsBoardConfig {
    TimelineConfig timeline;
    ReceiverConfig receiver;
    BoardOptions board;
    std::string mountDir;  // empty: a temporary directory, removed on stop
};

class SimulatedGpsBoard {
public:
    // Creates the receiver's pty at once (std::system_error when it cannot).
    explicit SimulatedGpsBoard(SimulatedGpsBoardConfig config = {});
    ~SimulatedGpsBoard();
    SimulatedGpsBoard(const SimulatedGpsBoard&) = delete;
    SimulatedGpsBoard& operator=(const SimulatedGpsBoard&) = delete;

    // Mounts the board (MountError when impossible), then starts the receiver.
    void start();
    // Stops the receiver, then unmounts. Safe to call twice.
    void stop();
    bool running() const { return board_.running(); }

    std::string devicePath() const { return board_.devicePath(); }
    std::string serialPath() const { return receiver_->serialPath(); }

    SimTimeline& timeline() { return timeline_; }
    SimBoard& board() { return board_; }
    SimReceiver& receiver() { return *receiver_; }
    const SimulatedGpsBoardConfig& config() const { return config_; }

    // Board-side faults (receiver faults: receiver()).
    void setAntennaConnected(bool connected) { timeline_.setAntennaConnected(connected); }
    void dropPpsEdges(uint32_t count) { timeline_.dropNextEdges(count); }
    void setLatchingEnabled(bool enabled) { timeline_.setLatchingEnabled(enabled); }
    void setBoardRequestFails(BoardRequest request, bool fail) { board_.setRequestFails(request, fail); }

    std::vector<EdgeTruth> groundTruth() { return timeline_.groundTruth(); }
    std::optional<EdgeTruth> truthForBoardTimestamp(uint64_t ts) { return timeline_.truthForBoardTimestamp(ts); }
    std::optional<EdgeTruth> truthForBoardTimestamp(uint64_t ts, uint64_t referenceTaiNs) {
        return timeline_.truthForBoardTimestamp(ts, referenceTaiNs);
    }

private:
    SimulatedGpsBoardConfig config_;
    SimTimeline timeline_;
    SimBoard board_;
    std::unique_ptr<SimReceiver> receiver_;
};

}  // namespace gpsboard
