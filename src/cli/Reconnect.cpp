// A port that hangs up and comes back, from the command line (--reconnect).
#include <chrono>
#include <iostream>

#include "cli/Session.h"
#include "serial/PortReopener.h"

namespace vindelor::cli {

std::string LostPortText(Session& s) {
    return serial::PortLostText(s.port().DeviceText(), std::chrono::system_clock::now());
}

bool Session::reconnect(const std::function<bool()>& cancelled) {
    sink_.endEchoLine();
    std::cerr << LostPortText(*this) << serial::kWaitingForPort << std::endl;
    thread_.reset();  // it has ended; stopped before its port is reopened
    // Only the device the port was opened as is taken back (TSerCom::Open): another one behind
    // the port number or link is left alone, and the wait goes on.
    serial::PortReopener reopener;
    if (!reopener.reopen(*port_, cancelled)) return false;
    thread_ = std::make_unique<protocol::RecvThread>(port_.get(), &sink_);
    std::cerr << serial::PortBackText(port_->DeviceText(), std::chrono::system_clock::now()) << std::endl;
    return true;
}

}  // namespace vindelor::cli
