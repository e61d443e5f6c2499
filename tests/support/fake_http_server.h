/* A scripted HTTP server for tests of the metadata client and of whatever drives it.

   The server is a thread of the test process listening on 127.0.0.1, on a free port the
   system picks (port()). Every accepted connection is served by a thread of its own, which
   reads requests one after another (blank lines before a request are skipped; a request ends
   at its first blank line; request bodies are not read), records each one, and answers it
   with the first unused Answer of the script whose path is empty or equals the request's
   path. An answer waits delayMs, sends its bytes, then closes the connection when close is
   set; otherwise the thread reads the next request on the same connection. A request that
   finds no answer gets "HTTP/1.1 404 Not Found" with a content length of 0.

   Shapes of answers:
     okReply("body")                          status 200 with its content length
     okReply("body", "Connection: close\r\n") extra header lines before the blank line
     Answer{"", "HTTP/1.1 200 OK\r\n..."}     any bytes: no length, a short body, mixed case
     stall()                                  sends nothing: the client's read times out
     Answer{"", bytes, 0, true}               close early: send, then close the connection
     Answer{"", "", 0, true}                  close without a word
     Answer{"", bytes, 0, false, "x"}         then that text over and over, for as long as
                                              the client reads, until it goes away
     Answer{"/path", ...}                     answers only requests for that path

   The server uses WinSock directly, never the platform layer, so that a test counting the
   client's socket calls through the seams counts the client's alone. Destroying the server
   stops every thread and closes every socket, a stalled connection included.

       fakehttp::Server server({fakehttp::okReply("i-0123"), fakehttp::stall()});
       ... point the client at 127.0.0.1 and server.port() ...
       EXPECT_EQ(server.requests()[0].path, "/latest/meta-data/instance-id");       */
#ifndef TESTS_SUPPORT_FAKE_HTTP_SERVER_H
#define TESTS_SUPPORT_FAKE_HTTP_SERVER_H

#include "platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakehttp {

struct Answer {
    std::string path;  /* empty: answers any request */
    std::string bytes; /* sent as they are; empty sends nothing */
    int delayMs = 0;   /* pause before sending */
    bool close = false;
    std::string endless = ""; /* sent again and again after bytes; empty sends nothing more */
};

struct Request {
    int connection; /* 0 for the first accepted connection, then 1, ... */
    std::string method;
    std::string path;
    std::string text; /* the request line and header lines, with the blank line */
};

inline Answer okReply(const std::string &body, const std::string &extraHeaders = "")
{
    Answer answer;
    answer.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                   extraHeaders + "\r\n" + body;
    return answer;
}

inline Answer stall()
{
    return Answer{};
}

class Server {
  public:
    explicit Server(std::vector<Answer> script) : script_(std::move(script)), used_(script_.size())
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        int size = sizeof address;
        if (::bind(listener_, (sockaddr *)&address, sizeof address) == 0 &&
            ::listen(listener_, SOMAXCONN) == 0 &&
            ::getsockname(listener_, (sockaddr *)&address, &size) == 0)
            port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~Server()
    {
        stopping_ = true;
        acceptor_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workers.swap(workers_);
        }
        for (std::thread &worker : workers)
            worker.join();
        ::closesocket(listener_);
        WSACleanup();
    }

    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    unsigned short port() const { return port_; }

    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    int connections() const { return connections_; }

  private:
    static const int POLL_MS = 10;

    /* Whether the handle turns readable within POLL_MS. */
    static bool readable(SOCKET handle)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(handle, &set);
        timeval timeout = {0, POLL_MS * 1000};
        return ::select(0, &set, NULL, NULL, &timeout) > 0;
    }

    void acceptLoop()
    {
        while (!stopping_) {
            if (!readable(listener_))
                continue;
            SOCKET connection = ::accept(listener_, NULL, NULL);
            if (connection == INVALID_SOCKET)
                continue;
            int number = connections_++;
            std::lock_guard<std::mutex> lock(mutex_);
            workers_.emplace_back([this, connection, number] { serve(connection, number); });
        }
    }

    /* Whether the handle turns writable within POLL_MS. */
    static bool writable(SOCKET handle)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(handle, &set);
        timeval timeout = {0, POLL_MS * 1000};
        return ::select(0, NULL, &set, NULL, &timeout) > 0;
    }

    /* The text again and again until the client goes away or the server stops. The socket
       does not block here, so that a client which stops reading cannot keep a stop waiting. */
    void sendEndlessly(SOCKET connection, const std::string &text)
    {
        u_long on = 1;
        ::ioctlsocket(connection, FIONBIO, &on);
        std::string chunk;
        while (chunk.size() < 4096)
            chunk += text;
        while (!stopping_) {
            if (!writable(connection))
                continue;
            if (::send(connection, chunk.data(), (int)chunk.size(), 0) == SOCKET_ERROR &&
                WSAGetLastError() != WSAEWOULDBLOCK)
                break;
        }
    }

    /* Sleeps in short steps, so that a stop is not kept waiting: false when stopping. */
    bool pause(int milliseconds)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!stopping_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !stopping_;
    }

    /* The next complete request in pending, taken out of it; false when none is complete. */
    static bool takeRequest(std::string &pending, std::string &text)
    {
        while (pending.compare(0, 2, "\r\n") == 0)
            pending.erase(0, 2);
        size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        text = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        return true;
    }

    Answer answerFor(const Request &request)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        for (size_t i = 0; i < script_.size(); i++) {
            if (!used_[i] && (script_[i].path.empty() || script_[i].path == request.path)) {
                used_[i] = true;
                return script_[i];
            }
        }
        Answer notFound;
        notFound.bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        return notFound;
    }

    void serve(SOCKET connection, int number)
    {
        std::string pending;
        bool open = true;
        while (open && !stopping_) {
            std::string text;
            if (!takeRequest(pending, text)) {
                if (!readable(connection))
                    continue;
                char chunk[512];
                int got = ::recv(connection, chunk, sizeof chunk, 0);
                if (got <= 0)
                    break;
                pending.append(chunk, (size_t)got);
                continue;
            }
            Request request;
            request.connection = number;
            request.text = text;
            size_t space = text.find(' ');
            size_t second = text.find(' ', space + 1);
            request.method = text.substr(0, space);
            request.path = text.substr(space + 1, second - space - 1);
            Answer answer = answerFor(request);
            if (!pause(answer.delayMs))
                break;
            if (!answer.bytes.empty())
                ::send(connection, answer.bytes.data(), (int)answer.bytes.size(), 0);
            if (!answer.endless.empty()) {
                sendEndlessly(connection, answer.endless);
                break;
            }
            open = !answer.close;
        }
        ::closesocket(connection);
    }

    std::vector<Answer> script_;
    std::vector<bool> used_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

/* Seam doubles that go with the server, for the metadata client's tables: the endpoint on
   loopback at endpointPort (CmnNetSetCollaborator "s_httpEndpoint"), back-off pauses that take
   no time ("CmnSleep"), and sockets counted as they are made and closed
   (CmnNetSetSystemCall "socket" and "closesocket"). */
inline unsigned short endpointPort;
inline int socketsMade;
inline int socketsClosed;

inline char *loopbackEndpoint(int32_t *port)
{
    *port = endpointPort;
    return CmnStrDup("127.0.0.1", NULL);
}
inline int32_t noSleep(int32_t, int32_t, CmnErrSink *)
{
    return 0;
}
inline SOCKET WSAAPI countingSocket(int family, int type, int protocol)
{
    socketsMade++;
    return ::socket(family, type, protocol);
}
inline int WSAAPI countingClose(SOCKET handle)
{
    socketsClosed++;
    return ::closesocket(handle);
}

} /* namespace fakehttp */

#endif
