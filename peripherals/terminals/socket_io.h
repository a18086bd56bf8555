// A terminal's presence on the host: a listening TCP socket on the first free port at or above a
// start port, at most one connected client, and two byte rings that decouple the client from
// the simulation. Its listener thread runs run(); the simulation thread only uses the rings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class SocketIO
{
public:
    // Single producer, single consumer; each index is written by one side only, except that
    // the owner may discard the oldest byte of the output ring, which it does under
    // readLock, the lock the consuming side takes around its own read-index updates.
    class RingBuffer
    {
    public:
        explicit RingBuffer(uint32_t size);
        int append(uint8_t byte);     // 1, or -1 when full
        int remove();                 // the byte, or -1 when empty
        bool isEmpty() const { return available() == 0; }
        bool isFull() const { return freeSpace() == 0; }
        uint32_t available() const;
        uint32_t freeSpace() const;
        uint32_t copyIn(const uint8_t* data, uint32_t n);  // up to the free space
        uint32_t peek(uint8_t* out, uint32_t n) const;     // up to the bytes available
        uint32_t consume(uint32_t n);
        void dropAll();
        uint32_t size() const { return size_; }
        std::mutex& readLock() { return readLock_; }

    private:
        std::vector<uint8_t> buffer_;
        uint32_t size_;
        std::atomic<uint32_t> read_{0};
        std::atomic<uint32_t> write_{0};
        std::mutex readLock_;
    };

    class EventHandler
    {
    public:
        virtual ~EventHandler() {}
        virtual void onConnect(int clientSocket) {}
        virtual void onDisconnect() {}
        // Bytes just received; the handler may rewrite them in place and returns how many of the
        // first ones to keep (at most length).
        virtual uint32_t onReceive(uint8_t* buffer, uint32_t length) { return length; }
        // Bytes about to be sent; the handler may rewrite them in place, growing them up to
        // capacity (at least twice length), and returns how many to send.
        virtual uint32_t onSend(uint8_t* buffer, uint32_t length, uint32_t capacity) { return length; }
        // Of bytes it encoded for sending: whether offset falls between the two bytes of one
        // encoded character, which the client must get together.
        virtual bool insideCharacter(const uint8_t* wire, size_t offset) { return false; }
    };

    SocketIO(const std::string& name, uint32_t ringSize);
    ~SocketIO();

    // Before the listener thread starts (null reinstalls the default handler).
    void setEventHandler(EventHandler* handler);
    void setStartPort(uint16_t port) { startPort_ = port; }
    // Dotted IPv4 address to listen on; 127.0.0.1 unless set. False for a text that is none.
    bool setListenAddress(const std::string& address);
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // How long the search waits after a pass that found no free port (a second unless set); may
    // change while the listener thread runs.
    void setRetryPause(int milliseconds) { retryPauseMs_ = milliseconds; }

    uint16_t getPort() const { return static_cast<uint16_t>(boundPort_.load()); }
    bool isConnected() const { return clientSocket_.load() >= 0; }
    // Passes over the port range that found no free port so far.
    uint32_t failedSearches() const { return failedSearches_.load(); }
    void requestStop();
    // Takes the first free port now, on the caller's thread, so that terminals made one after
    // the other get their ports in that order; run() goes on searching if none was free.
    void listenNow() { openListener(); }
    // The listener thread's body; returns once a stop was requested and handled.
    void run();
    // From the handler, on the listener thread: bytes for the connected client (an answer to
    // its request), sent soon, between two characters of the output, never inside one.
    void queueReply(const uint8_t* data, size_t length);

    RingBuffer rxRing;  // client to simulation
    RingBuffer txRing;  // simulation to client

    SocketIO(const SocketIO&) = delete;
    SocketIO& operator=(const SocketIO&) = delete;

private:
    void openListener();
    void acceptPending();
    void serviceConnection();
    void dropClient();
    void refuseNewcomer();
    bool sendPending(int socket);
    // At a stop: sends the client what is left of the output, while it takes some.
    void drainOutput();
    // Waits up to milliseconds or until requestStop; true when a stop was asked.
    bool pause(int milliseconds);

    std::string name_;
    EventHandler defaultHandler_;
    EventHandler* handler_;
    int listenSocket_ = -1;
    std::atomic<uint32_t> boundPort_{0};
    uint32_t startPort_ = 0;
    uint32_t listenAddress_;  // network byte order
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> clientSocket_{-1};
    std::atomic<bool> quiet_{false};
    bool warnedNoPort_ = false;
    std::atomic<int> retryPauseMs_{1000};
    std::atomic<uint32_t> failedSearches_{0};
    int wakeFds_[2] = {-1, -1};  // requestStop writes, pauses and waits read
    // Output taken from txRing and encoded by the handler, not yet accepted by the socket.
    std::vector<uint8_t> wire_;
    size_t wireSent_ = 0;
    std::vector<uint8_t> replies_;  // for the connected client, ahead of the rest of wire_
};
