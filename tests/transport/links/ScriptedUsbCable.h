/*
 * Plays a USB cable inside the simulated bus. Each packet the bus delivers is cut down to its
 * payload. The greeting payload is counted and, unless setGreets turned it off, answered at once.
 * Any other payload is recorded and handed to the script, whose returned strings are queued as IN
 * transfers in order. The mutex guards the script and the recorded payloads, so a test can read
 * payloads() or swap the script while the bus delivers packets.
 */
#pragma once

#include "tests/transport/links/CablePackets.h"

#include "sim/SimUsbBus.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tapdrv::testing {

// A cable played by a script: the payload of each command packet goes to the script,
// whose IN transfers are queued in answer. The greeting at open answers itself.
class ScriptedUsbCable : public vexasim::SimUsbBus::Firmware {
public:
    using Script = std::function<std::vector<std::string>(const std::string& payload)>;

    void setScript(Script script) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = std::move(script);
    }
    void setGreets(bool greets) { m_greets = greets; }

    void received(vexasim::SimUsbBus::Device& device, std::string_view packet) override {
        std::vector<std::string> replies;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Three framing bytes in front and one at the end are dropped, so a seven-byte packet
            // yields a three-byte payload.
            const std::string payload(packet.substr(3, packet.size() - 4));
            if (payload == ".#$") {
                ++m_greetings;
                if (m_greets) {
                    replies.push_back(answer("00", ""));
                }
            } else {
                m_payloads.push_back(payload);
                if (m_script) {
                    replies = m_script(payload);
                }
            }
        }
        // Replies are queued only after the lock is released, so queueIn never runs while m_mutex
        // is held.
        for (std::string& reply : replies) {
            device.queueIn(std::move(reply));
        }
    }

    std::vector<std::string> payloads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_payloads;
    }
    int greetings() const { return m_greetings.load(); }

private:
    mutable std::mutex m_mutex;
    Script m_script;
    std::vector<std::string> m_payloads;
    std::atomic<bool> m_greets{true};
    std::atomic<int> m_greetings{0};
};

} // namespace tapdrv::testing
