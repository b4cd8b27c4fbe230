// Motors on one simulated line, paced at a rate as a real line is, and the register link to
// them: the benchmarks of the operations that talk to several addresses share it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/RegisterLink.h"
#include "serial/TSerCom.h"
#include "sim/DeviceSetup.h"
#include "sim/Faults.h"
#include "sim/RegisterBus.h"
#include "sim/SimPort.h"

namespace vindelor::bench {

struct PacedLine {
    PacedLine(const std::vector<sim::LineMember>& members, int baud, const sim::FaultSettings& faults = {}) {
        std::string error;
        line = sim::MakeMotorLine(members, 1, sim::DefaultDefinitionsFolder(), error);
        if (!line) throw std::runtime_error(error);
        sim = std::make_unique<sim::SimPort>(line);
        sim->setBaudRate(baud);
        sim->setPaceInput(true);
        if (faults.any()) sim->setFaults(faults);
        port = std::make_unique<serial::TSerCom>(sim->slavePath(), baud, 8000);
        port->Open();
        link = std::make_unique<protocol::RegisterLink>(*port);
    }
    std::shared_ptr<sim::RegisterBus> line;
    std::unique_ptr<sim::SimPort> sim;
    std::unique_ptr<serial::TSerCom> port;
    std::unique_ptr<protocol::RegisterLink> link;
};

}  // namespace vindelor::bench
