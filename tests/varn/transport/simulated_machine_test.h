#pragma once
// A test on a simulated machine behind the platform layer: the scenario
// loaded, the simulator's trace in a scratch file, the storage I/O retries
// on a fake clock. After the test the command cache is off and the platform
// layer as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "varn/sysmod/device_node.h"
#include "varn/transport/command_cache.h"

namespace transporttest {

class SimulatedMachineTest : public ::testing::Test {
protected:
    explicit SimulatedMachineTest(const char* scenario) : scenario_(scenario) {}

    void SetUp() override {
        Interface::SysMod::setIoRetryClock(&clock);
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        std::string error;
        machine = sim::Machine::fromJson(scenario_, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    void TearDown() override {
        CommandCache::setEnabled(false);
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        Interface::SysMod::setIoRetryClock(nullptr);
    }

    testsupport::ScratchDir dir;
    std::string trace;
    testsupport::FakeClock clock;
    std::shared_ptr<sim::Machine> machine;

private:
    const char* scenario_;
};

}  // namespace transporttest
