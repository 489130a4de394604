/*
 * Passes a device's controller-command calls up the device tree. Each call looks up the parent
 * afresh and repeats itself there, so nothing is cached and a chain of such devices recurses
 * upward until a class with its own answer ends it. Without a usable parent the calls yield 0,
 * false or an empty key.
 */
#include "varn/commands/bmic_forward_device.h"

#include "varn/core/device.h"

BMICDevice* BMICForwardDevice::parentDevice() {
    // BMICForwardDevice does not derive from Core::Device, so this cast succeeds only for an
    // object whose full class has both bases.
    auto* device = dynamic_cast<Core::Device*>(this);
    if (device == nullptr || !device->HasParent()) return nullptr;
    // The parent outlives the call: this device holds the tree's lock, and
    // the parent owns it.
    Core::Device* parent = device->GetParent().get();
    return dynamic_cast<BMICDevice*>(parent);
}

std::uint16_t BMICForwardDevice::maxLogicalDrives() {
    BMICDevice* parent = parentDevice();
    return parent ? parent->maxLogicalDrives() : 0;
}

std::uint16_t BMICForwardDevice::maxPhysicalDrives() {
    BMICDevice* parent = parentDevice();
    return parent ? parent->maxPhysicalDrives() : 0;
}

bool BMICForwardDevice::send(BmicCommand& command) {
    BMICDevice* parent = parentDevice();
    return parent ? parent->send(command) : false;
}

std::uint32_t BMICForwardDevice::replySize(std::uint8_t& opcode) {
    BMICDevice* parent = parentDevice();
    return parent ? parent->replySize(opcode) : 0;
}

void BMICForwardDevice::setReplySize(std::uint8_t& opcode, std::uint32_t& size) {
    if (BMICDevice* parent = parentDevice()) parent->setReplySize(opcode, size);
}

std::string BMICForwardDevice::retryKey() {
    BMICDevice* parent = parentDevice();
    if (parent == nullptr) return std::string();
    std::uint16_t number = 0;
    // Drive 5 directly below a controller keyed K gets "K drive 5" from the base class's rule; a
    // device without a number takes the parent's own key.
    return driveNumberBehindController(number) ? parent->retryKeyOfDrive(number) : parent->retryKey();
}

std::string BMICForwardDevice::retryKeyOfDrive(std::uint16_t driveNumber) {
    BMICDevice* parent = parentDevice();
    return parent ? parent->retryKeyOfDrive(driveNumber) : std::string();
}

std::string BMICForwardDevice::targetRetryKey() {
    BMICDevice* parent = parentDevice();
    return parent ? parent->targetRetryKey() : std::string();
}

bool BMICForwardDevice::driveNumberBehindController(std::uint16_t&) { return false; }
