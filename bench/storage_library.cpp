// Hot paths of the storage library: device addresses are split for every
// command sent, and attribute stores are read for every device looked at.
#include <benchmark/benchmark.h>

#include <string>

#include "varn/common/attribute_source.h"
#include "varn/sysmod/device_address.h"

namespace {

using Interface::SysMod::DeviceAddressFields;

DeviceAddressFields sampleAddress() {
    DeviceAddressFields fields;
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = "field-" + std::to_string(i);
    fields[1] = "\\\\?\\pci#ven_1d5a&dev_1440&subsys_04401d5a&rev_01#4&2c5b5b58&0&0010#"
                "{2accfe60-c130-11d2-b082-00a0c91efb8b}";
    return fields;
}

void SplitDeviceAddress(benchmark::State& state) {
    const std::string address = Interface::SysMod::JoinDeviceAddress(sampleAddress());
    DeviceAddressFields fields;
    for (auto _ : state) {
        Interface::SysMod::SplitDeviceAddress(address, fields);
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(SplitDeviceAddress);

void JoinDeviceAddress(benchmark::State& state) {
    const DeviceAddressFields fields = sampleAddress();
    for (auto _ : state) benchmark::DoNotOptimize(Interface::SysMod::JoinDeviceAddress(fields));
}
BENCHMARK(JoinDeviceAddress);

// A device carries a few dozen attributes; reads look them up by name.
void ReadAttributes(benchmark::State& state) {
    Core::AttributeSource source;
    const auto count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i)
        source.setAttribute(Core::Attribute("ATTR_NAME_TEST_" + std::to_string(i), std::string("value")));
    // Two names in turn, so that the store's one-entry cache does not answer.
    const std::string names[2] = {"ATTR_NAME_TEST_0", "ATTR_NAME_TEST_" + std::to_string(count - 1)};
    std::size_t turn = 0;
    for (auto _ : state) benchmark::DoNotOptimize(source.getAttributeString(names[turn++ & 1]));
}
BENCHMARK(ReadAttributes)->Arg(8)->Arg(64);

}  // namespace
