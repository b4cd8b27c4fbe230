#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/Spawn.h"
#include "support/TempDir.h"

namespace vindelor::testing {

// A real ser2net serving one device on two ports of 127.0.0.1: a raw TCP one and one with
// Telnet's COM-port option, as a remote line's server would. Stopped and started again on the
// same ports for the tests of a lost server. Not running until start().
class Ser2net {
public:
    // Where ser2net is: on the path, or in the system folder a normal user's path may lack.
    static std::string Program() {
        for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
            if (::access(p, X_OK) == 0) return p;
        return {};
    }

    // A port nobody listens on now (the kernel's choice of a free one).
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }

    Ser2net(const std::string& device, int baud) : rawPort(FreePort()), rfcPort(FreePort()) {
        const std::string line = device + "," + std::to_string(baud) + "n81,local";
        std::ofstream(dir_.file("ser2net.yaml"))
            << "connection: &raw\n  accepter: tcp,127.0.0.1," << rawPort << "\n  connector: serialdev," << line
            << "\n  options:\n    chardelay: false\n    mdns: false\n"
            << "connection: &rfc\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfcPort
            << "\n  connector: serialdev," << line << "\n  options:\n    chardelay: false\n    mdns: false\n";
    }
    ~Ser2net() { stop(); }

    // Starts it and waits until both ports take connections; false when they do not.
    bool start() {
        if (Program().empty()) return false;
        // No UUCP lock files: a normal user may not write the system's lock folder.
        process_ = std::make_unique<Spawned>(Program() + " -n -u -c " + dir_.file("ser2net.yaml") + " -P " +
                                                 dir_.file("ser2net.pid"),
                                             dir_.file("out.txt"), dir_.file("err.txt"));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (Listening(rawPort) && Listening(rfcPort)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void stop() {
        if (process_) process_->stop(SIGTERM, 5000);
        process_.reset();
    }
    std::string log() const { return Spawned::Read(dir_.file("out.txt")) + Spawned::Read(dir_.file("err.txt")); }

    std::string tcp() const { return "tcp://127.0.0.1:" + std::to_string(rawPort); }
    std::string rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(rfcPort); }

    const int rawPort;
    const int rfcPort;

private:
    // Whether something listens on the port of 127.0.0.1, asked of the kernel's table rather
    // than by connecting: a connection would make ser2net open the device, and it lets the
    // device go only a moment after the connection has ended.
    static bool Listening(int port) {
        std::ifstream table("/proc/net/tcp");
        char local[16];
        std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
        std::string line;
        while (std::getline(table, line))
            if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
        return false;
    }

    TempDir dir_;
    std::unique_ptr<Spawned> process_;
};

}  // namespace vindelor::testing
