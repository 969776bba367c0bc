#pragma once

#include "transport/base/TransportRecords.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tapdrv {

// Codes of the TCP/IP link. The family 0x8001xxxx carries Winsock error numbers, which
// the error-text file and the callers are keyed by.
enum : uint32_t {
    kErrSocketFamily = 0x80010000u,
    // Never produced here: there is no socket library to start on this system.
    kErrSocketVersion = 0x8001F000u,
    kErrSocketClosedByPeer = 0x8001F001u,
    kErrSocketNotOpen = 0x8001F002u,
    kErrConnectAborted = 0x80012777u,
    // A send or receive ended by TcpSocket::abort (the Winsock would-block number).
    kErrExchangeAborted = 10035u,
};

// The Winsock error number of an errno value (ECONNREFUSED gives 10061); an errno
// without a Winsock twin keeps its own number.
uint32_t winsockError(int error);
// The link code of an errno value: its Winsock number in the 0x8001xxxx family.
uint32_t socketErrorCode(int error);

// Fields of the ConnectionRecord that the TCP/IP link reads.
std::string connectionAddress(const ConnectionRecord& record); // dotted decimal, from byte 4
uint16_t connectionPort(const ConnectionRecord& record);       // bytes 52..53, little-endian

// How the bytes at the front of a received stream frame.
enum class Framing {
    Partial, // a packet that may still be completed
    Whole,   // a complete packet of `length` bytes
    Broken,  // bytes that no packet of the cable can begin with: the stream is out of frame
};
// Frames the packet at the front of `bytes`. A packet is broken when its type is not a
// response or an event, its length cannot hold its type's fields (an event is 4 bytes, a
// response at least its status and position digits and the final 0x00), a whole
// response does not end with 0x00, or anything but zero padding follows the 0x00 that
// ends a response's data.
Framing framePacket(std::string_view bytes, std::size_t& length);

// A TCP client to the cable, non-blocking underneath. abort() and close() wake a
// connect or receive that waits, from any thread. waitEvent() and receive() belong to
// one reader thread. One connection per object.
class TcpSocket {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    // Bytes taken from the stream per read.
    static constexpr std::size_t kReadSize = 8192;
    // A cable writes each packet at once: a packet begun and not continued for this
    // long (link time) was framed wrongly.
    static constexpr int64_t kStallMs = 1000;

    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to the record's address and port; 0x80012777 when abort() ended it.
    uint32_t connect(const ConnectionRecord& record);
    uint32_t close();
    // Sends the whole packet.
    uint32_t send(const std::string& packet);
    // Waits for at least one complete packet and hands out every complete packet that
    // has arrived; the bytes of a packet still on its way stay for the next call.
    // `start` receives the stream position of the first byte handed out. A stream out
    // of frame (a broken packet, also one after complete packets, or a packet begun
    // and not continued within kStallMs) drops the buffered bytes and gives 0x80040007.
    uint32_t receive(std::string& out, uint64_t* start = nullptr);
    // The number of stream bytes that have reached this host so far, read or not: a
    // packet that ends within them was sent by the cable before this call.
    uint64_t arrivedBytes();
    void abort();
    // True when data, an abort or a close is waiting to be seen (ms in link time).
    bool waitEvent(uint32_t ms);

private:
    // Moves the complete packets at the front of the buffer to out; false when the
    // buffer does not yet hold one.
    bool takePackets(std::string& out, uint32_t& result, uint64_t* start);
    // Waits until the socket is ready for `events` or the wake-up is signalled.
    int waitReady(int fd, short events, int timeoutMs);
    void signalWake();

    std::atomic<int> m_socket{-1};
    std::atomic<bool> m_aborted{false};
    // Signalled by abort and close; never drained, an aborted socket stays aborted.
    int m_wakeFd = -1;
    int m_wakeError = 0;
    std::string m_buffer;
    // Stream position of the buffer's first byte, and of its end (every byte read so
    // far); the count is taken with each read under m_countMutex.
    uint64_t m_bufferStart = 0;
    std::mutex m_countMutex;
    uint64_t m_bytesRead = 0;
};

} // namespace tapdrv
