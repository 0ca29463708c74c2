#include <chrono>
#include <mutex>
#include <thread>

#include "driver_protocol.h"

namespace kb7731 {

void packetParserThread(DriverProtocol* protocol) {
    runTaskBody("satclk: packetParserThread throws error", protocol->parserError, [protocol] {
        DriverProtocol& p = *protocol;
        uint8_t input[256];
        while (!p.tasksStop.load()) {
            const int32_t count = p.driverInterface->readGpsData(input, sizeof input);
            TimTpRecord before{};
            TimTpRecord after{};
            {
                // A metadata snapshot sees all or none of what one chunk updated.
                std::lock_guard<boost::mutex> lock(p.dataMutex);
                p.receiverState.getTimTp(before);
                p.receiverState.parse(input, static_cast<uint16_t>(count));
                p.receiverState.getTimTp(after);
            }
            // The correlation needs to know how old the message it takes is.
            if (after.received && (!before.received || after.towMS != before.towMS || after.week != before.week)) {
                p.timTpArrivals.note(after.week, after.towMS, std::chrono::steady_clock::now());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

}  // namespace kb7731
