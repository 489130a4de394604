#include "varn/commands/bmic_forward_device.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "varn/commands/bmic_command.h"
#include "varn/core/device.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;

// A bare tree node; the tests need only parents and children.
class Node : public Core::DeviceComposite {
public:
    std::string UniqueIdImpl() override { return "N"; }
    DevicePtr Clone() override { return nullptr; }
    Core::OperationReturn accept(Core::VisitorDevice&) override { return {}; }
};

// A controller whose own transport answers: fixed counts, a reply-size table
// and a count of the commands it was asked to send.
class Controller : public Node, public BMICDevice {
public:
    std::uint16_t maxLogicalDrives() override { return 64; }
    std::uint16_t maxPhysicalDrives() override { return 238; }
    bool send(BmicCommand&) override {
        ++sends;
        return true;
    }
    std::uint32_t replySize(std::uint8_t& opcode) override { return sizes[opcode]; }
    void setReplySize(std::uint8_t& opcode, std::uint32_t& size) override { sizes[opcode] = size; }
    std::string retryKey() override { return "controller A"; }

    int sends = 0;
    std::map<std::uint8_t, std::uint32_t> sizes;
};

// Devices below a controller: they forward.
class Array : public Node, public BMICForwardDevice {};

class Drive : public Node, public BMICForwardDevice {
public:
    explicit Drive(std::uint16_t number = 0) : number_(number) {}
    std::string UniqueIdImpl() override { return "D" + std::to_string(number_); }
    bool IsSameDevice(Core::Device& other) override {
        auto* drive = dynamic_cast<Drive*>(&other);
        return drive != nullptr && drive->number_ == number_;
    }

protected:
    bool driveNumberBehindController(std::uint16_t& number) override {
        number = number_;
        return true;
    }

private:
    std::uint16_t number_;
};

// A device with no controller-command access at all.
class Plain : public Node {};

TEST(BMICForwardDevice, ADriveReachesItsControllerThroughEveryLevel) {
    // As in a real tree, a root stands above the controller.
    auto root = std::make_shared<Node>();
    auto controller = std::make_shared<Controller>();
    auto array = std::make_shared<Array>();
    auto drive = std::make_shared<Drive>(7);
    auto neighbour = std::make_shared<Drive>(8);
    ASSERT_TRUE(root->AddDevice(controller));
    ASSERT_TRUE(controller->AddDevice(array));
    ASSERT_TRUE(array->AddDevice(drive));
    ASSERT_TRUE(controller->AddDevice(neighbour));

    EXPECT_EQ(drive->maxPhysicalDrives(), 238);
    EXPECT_EQ(drive->maxLogicalDrives(), 64);
    std::uint8_t opcode = 0x11;
    std::uint32_t size = 1024;
    drive->setReplySize(opcode, size);
    EXPECT_EQ(controller->sizes[0x11], 1024u);
    EXPECT_EQ(array->replySize(opcode), 1024u);

    BmicCommand command;
    EXPECT_TRUE(drive->send(command));
    EXPECT_EQ(controller->sends, 1);

    // The retry rule remembers a drive by its controller and its number,
    // whichever device a command for it goes through; the others by their
    // controller. What one drive answered is never held against another.
    EXPECT_EQ(drive->retryKey(), "controller A drive 7");
    EXPECT_EQ(neighbour->retryKey(), "controller A drive 8");
    EXPECT_EQ(array->retryKey(), "controller A");
    EXPECT_EQ(array->retryKeyOfDrive(7), drive->retryKey());
    EXPECT_EQ(controller->retryKeyOfDrive(8), neighbour->retryKey());
}

TEST(BMICForwardDevice, AChainWithoutAControllerAnswersNothing) {
    auto root = std::make_shared<Node>();
    auto plain = std::make_shared<Plain>();
    auto array = std::make_shared<Array>();
    auto drive = std::make_shared<Drive>();
    ASSERT_TRUE(root->AddDevice(plain));
    ASSERT_TRUE(plain->AddDevice(array));
    ASSERT_TRUE(array->AddDevice(drive));
    auto orphan = std::make_shared<Drive>();

    for (Drive* d : {drive.get(), orphan.get()}) {
        EXPECT_EQ(d->maxPhysicalDrives(), 0);
        EXPECT_EQ(d->maxLogicalDrives(), 0);
        std::uint8_t opcode = 0x11;
        std::uint32_t size = 7;
        d->setReplySize(opcode, size);
        EXPECT_EQ(d->replySize(opcode), 0u);
        BmicCommand command;
        EXPECT_FALSE(d->send(command));
        EXPECT_EQ(d->retryKey(), "");
    }
}

}  // namespace
