#pragma once

#include <string>
#include <vector>

namespace pelicoro {

// The end of a simulated run: the flash saved and the trace closed, each problem a line.
template <class Simulator>
std::vector<std::string> FinishSimulator(Simulator& simulator) {
    std::vector<std::string> problems;
    std::string reason;
    if (!simulator.SaveFlash(&reason))
        problems.push_back(reason);
    if (!simulator.CloseTrace(&reason))
        problems.push_back(reason);
    return problems;
}

}  // namespace pelicoro
