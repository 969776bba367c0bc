#pragma once

#include "transport/TransportRecords.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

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

// A TCP client to the cable, non-blocking underneath. abort() and close() wake a
// connect or receive that waits, from any thread. waitEvent() and receive() belong to
// one reader thread. One connection per object.
class TcpSocket {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    // Bytes taken from the stream per read.
    static constexpr std::size_t kReadSize = 8192;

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
    // A length field below 3 drops the buffered bytes and gives 0x80040007.
    uint32_t receive(std::string& out);
    void abort();
    // True when data, an abort or a close is waiting to be seen (ms in link time).
    bool waitEvent(uint32_t ms);

private:
    // Moves the complete packets at the front of the buffer to out; false when the
    // buffer does not yet hold one.
    bool takePackets(std::string& out, uint32_t& result);
    bool hasDecidablePacket() const;
    // Waits until the socket is ready for `events` or the wake-up is signalled.
    int waitReady(int fd, short events, int timeoutMs);
    void signalWake();

    std::atomic<int> m_socket{-1};
    std::atomic<bool> m_aborted{false};
    // Signalled by abort and close; never drained, an aborted socket stays aborted.
    int m_wakeFd = -1;
    int m_wakeError = 0;
    std::string m_buffer;
};

} // namespace tapdrv
