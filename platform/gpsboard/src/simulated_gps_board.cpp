// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/simulated_gps_board.h"

namespace gpsboard {

SimulatedGpsBoard::SimulatedGpsBoard(SimulatedGpsBoardConfig config)
    : config_(std::move(config)),
      timeline_(config_.timeline),
      board_(timeline_, config_.board),
      receiver_(std::make_unique<SimReceiver>(timeline_, config_.receiver)) {}

SimulatedGpsBoard::~SimulatedGpsBoard() { stop(); }

void SimulatedGpsBoard::start() {
    board_.start(config_.mountDir);
    try {
        receiver_->start();
    } catch (...) {
        board_.stop();
        throw;
    }
}

void SimulatedGpsBoard::stop() {
    receiver_->stop();
    board_.stop();
}

}  // namespace gpsboard
