// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "receiver_state.h"

#include <boost/thread/lock_guard.hpp>

namespace kb7731 {

ReceiverState::ReceiverState() { clearRecords(); }

void ReceiverState::clearRecords() {
    parserState = 0;
    payloadIndex = 0;
    declaredLength = 0;
    runningCkA = 0;
    runningCkB = 0;
    lastAck.received = false;
    lastNak.received = false;
    commandAnswers.clear();
    newTimTp = false;
    navPosLlh = NavPosLlhRecord{};
    navSol = NavSolRecord{};
    navTimegps = NavTimegpsRecord{};
    timTp = TimTpRecord{};
    timSvin = TimSvinRecord{};
    navVelNed = NavVelNedRecord{};
    monVerReceived = false;
    receiverVersion = ReceiverVersion{};
    integrity_.clear();
}

bool ReceiverState::LastAnswer::take(uint8_t cls, uint8_t msg) {
    if (!received || clsId != cls || msgId != msg) return false;
    received = false;
    return true;
}

bool ReceiverState::checkAck(uint8_t clsId, uint8_t msgId) {
    boost::lock_guard<boost::mutex> lock(ackMutex);
    return lastAck.take(clsId, msgId);
}

bool ReceiverState::checkNak(uint8_t clsId, uint8_t msgId) {
    boost::lock_guard<boost::mutex> lock(nakMutex);
    return lastNak.take(clsId, msgId);
}

std::vector<ReceiverState::CommandAnswer> ReceiverState::takeCommandAnswers() {
    boost::lock_guard<boost::mutex> lock(ackMutex);
    std::vector<CommandAnswer> taken;
    taken.swap(commandAnswers);
    return taken;
}

void ReceiverState::noteCommandAnswer(bool acknowledged, uint8_t clsId, uint8_t msgId) {
    boost::lock_guard<boost::mutex> lock(ackMutex);
    // Nobody takes them while the reception task parses: keep the newest.
    if (commandAnswers.size() >= kKeptCommandAnswers) commandAnswers.erase(commandAnswers.begin());
    commandAnswers.push_back({acknowledged, clsId, msgId});
}

bool ReceiverState::takeNewTimTp() {
    boost::lock_guard<boost::mutex> lock(timTpMutex);
    const bool taken = newTimTp;
    newTimTp = false;
    return taken;
}

void ReceiverState::getTimTp(TimTpRecord& out) const {
    boost::lock_guard<boost::mutex> lock(timTpMutex);
    out = timTp;
}

void ReceiverState::getNavPosLlh(NavPosLlhRecord& out) const {
    boost::lock_guard<boost::mutex> lock(navPosLlhMutex);
    out = navPosLlh;
}

void ReceiverState::getNavSol(NavSolRecord& out) const {
    boost::lock_guard<boost::mutex> lock(navSolMutex);
    out = navSol;
}

void ReceiverState::getNavTimegps(NavTimegpsRecord& out) const {
    boost::lock_guard<boost::mutex> lock(navTimegpsMutex);
    out = navTimegps;
}

void ReceiverState::getTimSvin(TimSvinRecord& out) const {
    boost::lock_guard<boost::mutex> lock(timSvinMutex);
    out = timSvin;
}

void ReceiverState::getNavVelNed(NavVelNedRecord& out) const {
    boost::lock_guard<boost::mutex> lock(navVelNedMutex);
    out = navVelNed;
}

bool ReceiverState::getReceiverVersion(ReceiverVersion& out) const {
    boost::lock_guard<boost::mutex> lock(monVerMutex);
    if (!monVerReceived) return false;
    out = receiverVersion;
    return true;
}

}  // namespace kb7731
