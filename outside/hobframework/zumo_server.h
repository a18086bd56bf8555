// The component debug server of the export layer: it listens on TCP (127.0.0.1 unless remote
// connections are allowed), answers the discovery requests, lets a client select a target or
// the broker channel, and serves the calls of the remote protocol on the targets' adapters. One
// thread reads and writes every socket without ever blocking on the simulation; one worker
// thread makes the calls, so a call that waits for the simulation thread never holds up the
// sockets. Callbacks that adapters make go out to the clients that registered for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <sys/epoll.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug/zumo/zumo_interface.h"

namespace hob {

struct zumo_server_target
{
    std::string instance_name;
    rezoza::Zumo* zumo = nullptr;
    // As the discovery list and the broker show it; id and systemName are the server's.
    rezoza::ZumoTargetInfo_t info;
};

// What the server asks of the simulation it serves.
class zumo_server_owner
{
public:
    virtual ~zumo_server_owner() {}
    // A client asked the simulation to end (calls 161 and 165 with their flag set).
    virtual void end_simulation() = 0;
    // Called now and then while the calling thread waits for a client's answer to a callback:
    // the simulation thread runs the work that debugger calls handed to it meanwhile.
    virtual void serve_pending_work() {}
};

struct zumo_server_options
{
    int first_port = 7000; // 0 with last_port 0: any free port
    int last_port = 7063;
    bool allow_remote = false;
    bool offer_broker = true;
    std::string system_name = "Dorn_Kestr_Plxv8R";
    // A peer silent inside a frame, or owing the answer to a callback, this long (milliseconds) is
    // disconnected.
    int stall_ms = 30000;
};

class zumo_server
{
public:
    zumo_server(const zumo_server_options& options, std::vector<zumo_server_target> targets, zumo_server_owner* owner);
    ~zumo_server();
    zumo_server(const zumo_server&) = delete;
    zumo_server& operator=(const zumo_server&) = delete;

    // Listens on the first free port of the range and starts the threads; false with the reason.
    bool start(std::string* error);
    int port() const { return port_; }
    // The simulation ends: clients registered for them get the shutdown mode (222) and the
    // kill-interface callback, broker clients the simulation-shutdown callback.
    void announce_end();
    // Closes every connection, withdraws every callback registration and ends the threads.
    void stop();
    size_t connection_count();

    struct connection;

private:
    friend struct connection;
    // Both threads: one polls the sockets, the other runs the calls, one at a time in order of
    // arrival. The thread that read a call runs it itself when no call is running, so a call
    // never waits for a thread to wake; the other thread takes over the sockets as soon as the
    // call waits for an answer from a client, or after kTakeOverMs, so the sockets are never
    // left unread behind a call that waits for the simulation.
    void serve();
    void ensure_reader();
    static constexpr int kTakeOverMs = 20;
    // One round of waiting on the sockets and serving what they have. Every socket stays in one
    // epoll set from accept to close, so a round costs one wait however many clients there are.
    void poll_round(std::vector<epoll_event>& events);
    void accept_all();
    // Sends the "server full" answer (the handshake constant plus one) and closes fd.
    void refuse(int fd, uint32_t channel);
    // Closes the connection idle longest among those that never sent a frame (a port scan, a
    // client that never began), so that a debugger that comes finds room; false when none is.
    bool drop_idle_client();
    // Stops waiting on the listener for a while: at the open-file limit it stays ready, and a
    // round that cannot accept would come back at once.
    void pause_listener();
    // Adds a descriptor to the epoll set, for input, under the tag its events carry.
    bool watch(int fd, uint64_t tag);
    // Tags beside the connections' channel ids, which count up from 1.
    static constexpr uint64_t kWakeTag = ~uint64_t(0);
    static constexpr uint64_t kListenerTag = ~uint64_t(0) - 1;
    void read_from(const std::shared_ptr<connection>& c);
    void handle_frame(const std::shared_ptr<connection>& c, const uint8_t* p, size_t n);
    void discovery(const std::shared_ptr<connection>& c, uint32_t type, size_t size);
    void close_connection(const std::shared_ptr<connection>& c);
    void post(std::function<void()> job);
    void wake();

    zumo_server_options options_;
    std::vector<zumo_server_target> targets_;
    zumo_server_owner* owner_;
    int listener_ = -1;
    // Kept open to be given up at the open-file limit: the descriptor an accept then needs to
    // answer "server full", or to take the place of an idle client (the polling thread only).
    int reserve_ = -1;
    std::chrono::steady_clock::time_point listener_resumes_{};
    bool listener_paused_ = false;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    int epoll_ = -1;
    std::thread io_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    std::mutex connections_lock_;
    std::vector<std::shared_ptr<connection>> connections_;
    uint32_t next_channel_ = 1;
    std::mutex jobs_lock_;
    std::condition_variable jobs_changed_;
    std::deque<std::function<void()>> jobs_;
    bool leading_ = false;     // a thread polls the sockets (jobs_lock_)
    bool running_job_ = false; // a thread runs a call (jobs_lock_)
    std::thread::id leader_;   // which (jobs_lock_)
    std::string start_time_;
    std::string working_directory_;
    std::string program_path_;
    std::string host_name_;
};

} // namespace hob
